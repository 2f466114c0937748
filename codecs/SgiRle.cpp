/*
 * Expands one SGI channel row, counting in units of one or two bytes so that one loop serves both
 * sample sizes. Unpack scales only the target size, because packedSize is already in bytes while
 * unpackedSize counts samples. Decode stops at a zero count, a full target or the end of the
 * input.
 */
#include "codecs/SgiRle.h"

#include <algorithm>

namespace velmora {

namespace {
constexpr unsigned kCopyFlag = 0x80;
constexpr unsigned kCountMask = 0x7F;
}  // namespace

void TSGIRLEDecoder::Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                            std::int32_t unpackedSize) {
    if (packedSize <= 0 || unpackedSize <= 0) {
        return;
    }
    Decode({source, static_cast<std::size_t>(packedSize)},
           {target, static_cast<std::size_t>(unpackedSize) * sampleBytes_});
}

std::size_t TSGIRLEDecoder::Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target) const {
    const std::size_t unit = sampleBytes_;
    // The division rounds down, so an odd byte at the end of 2-byte data is not read.
    const std::size_t inUnits = source.size() / unit;
    const std::size_t outUnits = target.size() / unit;
    // Control values and samples are both one unit wide; a unit is read as
    // its last byte for the control, which is the low byte of a big-endian word.
    const auto control = [&](std::size_t at) { return source[at * unit + unit - 1]; };
    std::size_t in = 0;
    std::size_t out = 0;
    while (in < inUnits && out < outUnits) {
        const unsigned value = control(in++);
        const std::size_t count = value & kCountMask;
        // The copy flag is already masked off, so 0x80 ends the row just as 0 does; 0x83 copies 3
        // samples and 0x03 repeats one sample 3 times.
        if (count == 0) {
            break;
        }
        const std::size_t room = outUnits - out;
        if ((value & kCopyFlag) != 0) {
            const std::size_t n = std::min({count, inUnits - in, room});
            std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(in * unit), n * unit,
                        target.begin() + static_cast<std::ptrdiff_t>(out * unit));
            in += n;
            out += n;
        } else {
            if (in == inUnits) {
                break;
            }
            const std::size_t n = std::min(count, room);
            // Whole units are repeated, since a plain byte fill would lose one half of a 2-byte
            // sample.
            for (std::size_t i = 0; i < n; ++i) {
                std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(in * unit), unit,
                            target.begin() + static_cast<std::ptrdiff_t>((out + i) * unit));
            }
            ++in;
            out += n;
        }
    }
    return out;
}

}  // namespace velmora
