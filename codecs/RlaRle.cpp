/*
 * Expands one RLA channel row in one pass, reading a signed count byte and then either one byte to
 * repeat or literals. Unpack turns away sizes of 0 or less, since the casts would make negative
 * ones huge, and drops Decode's result, so a short row is not reported.
 */
#include "codecs/RlaRle.h"

#include <algorithm>

namespace velmora {

void TRLADecoder::Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                         std::int32_t unpackedSize) {
    if (packedSize <= 0 || unpackedSize <= 0) {
        return;
    }
    Decode({source, static_cast<std::size_t>(packedSize)}, {target, static_cast<std::size_t>(unpackedSize)});
}

std::size_t TRLADecoder::Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target) {
    std::size_t in = 0;
    std::size_t out = 0;
    while (in < source.size() && out < target.size()) {
        const auto count = static_cast<std::int8_t>(source[in++]);
        const std::size_t room = target.size() - out;
        if (count >= 0) {
            if (in == source.size()) {
                break;
            }
            const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count) + 1, room);
            std::fill_n(target.begin() + static_cast<std::ptrdiff_t>(out), n, source[in++]);
            out += n;
        } else {
            // The negation is done in int, so -128 gives 128 literals without overflow; -5 with 3
            // input bytes left and room for 10 copies 3.
            const std::size_t n = std::min({static_cast<std::size_t>(-count), source.size() - in, room});
            std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(in), n,
                        target.begin() + static_cast<std::ptrdiff_t>(out));
            in += n;
            out += n;
        }
    }
    return out;
}

}  // namespace velmora
