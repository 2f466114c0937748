#pragma once
// The SGI run-length scheme, one row of one channel at a time. A control
// value's low 7 bits are a count: 0 ends the row; with bit 7 set the next
// count samples are copied, otherwise the next sample is repeated count
// times. For 2-byte samples the control values and the samples are
// big-endian words, kept as stored.
//
// Samples count as units: Unpack writes at most unpackedSize samples and
// reads at most packedSize bytes; counts that run past either are cut.

#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/Decoder.h"

namespace velmora {

class TSGIRLEDecoder final : public TDecoder {
public:
    // 8 means 1-byte samples; any other width means 2-byte samples.
    explicit TSGIRLEDecoder(std::uint8_t sampleWidthBits) : sampleBytes_(sampleWidthBits == 8 ? 1 : 2) {}

    // target must hold unpackedSize samples; leaves both cursors where they were.
    void Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                std::int32_t unpackedSize) override;
    void Pack(const std::uint8_t*, std::uint8_t*, std::uint32_t, std::uint32_t& bytesStored) override {
        bytesStored = 0;
    }

    std::size_t SampleBytes() const { return sampleBytes_; }
    // The same on spans; answers how many samples were written.
    std::size_t Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target) const;

private:
    std::size_t sampleBytes_;
};

}  // namespace velmora
