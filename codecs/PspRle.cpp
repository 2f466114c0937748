/*
 * Expands Paintshop Pro run-length data in one pass, the top bit of each count byte choosing
 * between literals and a run. Unpack returns early on null pointers and on sizes of 0 or less,
 * before the casts to unsigned, and does not report how much Decode wrote.
 */
#include "codecs/PspRle.h"

#include <algorithm>

namespace velmora {

namespace {
constexpr std::uint8_t kRunFlag = 0x80;
}  // namespace

void TPSPRLEDecoder::Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                            std::int32_t unpackedSize) {
    if (source == nullptr || target == nullptr || packedSize <= 0 || unpackedSize <= 0) {
        return;
    }
    Decode({source, static_cast<std::size_t>(packedSize)}, {target, static_cast<std::size_t>(unpackedSize)});
}

std::size_t TPSPRLEDecoder::Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target) {
    std::size_t in = 0;
    std::size_t out = 0;
    while (in < source.size() && out < target.size()) {
        const std::uint8_t count = source[in++];
        const std::size_t room = target.size() - out;
        if (count < kRunFlag) {
            // Count 5 with 3 input bytes left and enough room copies 3; in has then reached the
            // end and the loop stops.
            const std::size_t n = std::min<std::size_t>({count, room, source.size() - in});
            std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(in), n,
                        target.begin() + static_cast<std::ptrdiff_t>(out));
            in += n;
            out += n;
            continue;
        }
        if (in == source.size()) {
            break;  // the value byte is missing
        }
        // Count 131 means 3 copies, cut to the room; the value byte is used up even when 128
        // writes nothing.
        const std::size_t n = std::min<std::size_t>(count - kRunFlag, room);
        std::fill_n(target.begin() + static_cast<std::ptrdiff_t>(out), n, source[in++]);
        out += n;
    }
    return out;
}

}  // namespace velmora
