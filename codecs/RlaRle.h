#pragma once
// The RLA run-length scheme for one channel of one row: a signed count byte
// c, then for c >= 0 one byte repeated c + 1 times, for c < 0 the next -c
// bytes as they are.
//
// Unpack reads at most packedSize bytes and writes at most unpackedSize
// bytes; runs and literals that pass either end are cut there.

#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/Decoder.h"

namespace velmora {

class TRLADecoder final : public TDecoder {
public:
    // Leaves both cursors where they were.
    void Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                std::int32_t unpackedSize) override;
    void Pack(const std::uint8_t*, std::uint8_t*, std::uint32_t, std::uint32_t& bytesStored) override {
        bytesStored = 0;
    }

    // The same on spans; answers how many bytes were written.
    static std::size_t Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target);
};

}  // namespace velmora
