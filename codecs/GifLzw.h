#pragma once
// LZW as GIF image data uses it: codes packed least significant bit first,
// starting at minimum code size + 1 bits and growing to 12 right after the
// entry 2^width - 1 is added (no early change), with a clear code and an
// end-of-information code. The caller strips the sub-block framing first.
//
// Hostile data cannot leave the 4096-entry table: codes are at most 12 bits,
// a code above the next free one is dropped, and a string is cut where the
// output ends. The decoder never raises. A target is used up to 4 GiB - 1
// bytes, more than the largest frame (65535 x 65535) needs.

#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/Decoder.h"

namespace velmora {

class TGIFLZWDecoder final : public TDecoder {
public:
    // Code sizes above this leave no room in the table for the clear, end and
    // first free codes.
    static constexpr std::uint8_t kMaxMinimumCodeSize = 11;

    explicit TGIFLZWDecoder(std::uint8_t minimumCodeSize) : minimumCodeSize_(minimumCodeSize) {}

    // Decodes one image: unpacked size bytes (palette indices), or fewer when
    // the input is used up. Leaves both cursors where they were. A decoder
    // made with a code size above kMaxMinimumCodeSize writes nothing.
    void Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                std::int32_t unpackedSize) override;
    void Pack(const std::uint8_t*, std::uint8_t*, std::uint32_t, std::uint32_t& bytesStored) override {
        bytesStored = 0;
    }

    // The same on spans; answers how many bytes were written.
    std::size_t Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target) const;

private:
    std::uint8_t minimumCodeSize_;
};

}  // namespace velmora
