#pragma once
// The Paintshop Pro run-length scheme: a count byte c below 128 is followed
// by c literal bytes, a count byte of 128 or more by one byte written
// c - 128 times (so 128 writes nothing and 0 copies nothing).
//
// Literals and runs are cut at the end of the output and at the end of the
// input; nothing is checked or raised.

#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/Decoder.h"

namespace velmora {

class TPSPRLEDecoder final : public TDecoder {
public:
    // Expands packed size bytes into at most unpacked size bytes; leaves both
    // cursors where they were.
    void Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                std::int32_t unpackedSize) override;
    void Pack(const std::uint8_t*, std::uint8_t*, std::uint32_t, std::uint32_t& bytesStored) override {
        bytesStored = 0;
    }

    // The same on spans; answers how many bytes were written.
    static std::size_t Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target);
};

}  // namespace velmora
