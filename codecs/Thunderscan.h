#pragma once
// ThunderScan 4-bit data (TIFF compression 32809): one code byte at a time,
// by its top two bits a run of the last pixel (00), three 2-bit deltas (01),
// two 3-bit deltas (10) or a raw pixel (11). Output rows hold two pixels per
// byte, the first in the high nibble, (4 × width + 7) div 8 bytes each.
//
// Each row starts afresh (last pixel 0) and takes codes until it has width
// pixels; runs and deltas that would pass the row's end are cut there, and
// the pad nibble of an odd-width row stays 0. Data that ends early leaves
// the rest of the target as it was; nothing is raised.

#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/Decoder.h"

namespace velmora {

class TThunderDecoder final : public TDecoder {
public:
    explicit TThunderDecoder(std::uint32_t lineWidth) : lineWidth_(lineWidth) {}

    // Leaves both cursors unchanged.
    void Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                std::int32_t unpackedSize) override;
    void Pack(const std::uint8_t*, std::uint8_t*, std::uint32_t, std::uint32_t& bytesStored) override {
        bytesStored = 0;
    }

    // Decodes whole rows into target; answers the number of rows begun.
    std::size_t Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target) const;

    std::size_t RowBytes() const { return (std::size_t{lineWidth_} * 4 + 7) / 8; }

private:
    std::uint32_t lineWidth_;
};

}  // namespace velmora
