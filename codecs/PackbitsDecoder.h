#pragma once
// PackBits run-length decoding (TIFF compression 32773, Photoshop image
// data). A count byte n: 0..127 copies the next n + 1 bytes, -1..-127
// repeats the next byte -n + 1 times, -128 does nothing.

#include <cstdint>
#include <span>

#include "codecs/Decoder.h"

namespace velmora {

class TPackbitsRLEDecoder final : public TDecoder {
public:
    // Decodes at most packedSize bytes into at most unpackedSize bytes. Runs
    // are cut to the room and the input left; output for which the input ran
    // out keeps what the caller put there. Leaves both cursors unchanged.
    void Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                std::int32_t unpackedSize) override;
    void Pack(const std::uint8_t* source, std::uint8_t* target, std::uint32_t count,
              std::uint32_t& bytesStored) override;

    // The same over spans; answers the number of bytes written.
    static std::size_t Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target);
};

}  // namespace velmora
