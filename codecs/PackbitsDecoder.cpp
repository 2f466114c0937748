/*
 * Expands PackBits data in one forward pass until the target is full or the input is used up.
 * Unpack turns pointers and sizes into spans for Decode and drops the returned count, so a short
 * result is not reported. Nothing survives a call, so a packet cut by either end cannot go on in
 * the next.
 */
#include "codecs/PackbitsDecoder.h"

#include <algorithm>

#include "codecs/ShortCopy.h"

namespace velmora {

std::size_t TPackbitsRLEDecoder::Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target) {
    std::size_t in = 0;
    std::size_t out = 0;
    while (out < target.size() && in < source.size()) {
        const auto n = static_cast<std::int8_t>(source[in++]);
        if (n == -128) {
            continue;
        }
        const std::size_t room = target.size() - out;
        if (n < 0) {
            if (in == source.size()) {
                break;  // the value byte is missing
            }
            // 1 - n is int arithmetic, so n = -127 gives 128 copies; n = -4 with room for 3 gives
            // 3, not 5.
            const std::size_t count = std::min<std::size_t>(1 - n, room);
            std::fill_n(target.begin() + static_cast<std::ptrdiff_t>(out), count, source[in++]);
            out += count;
        } else {
            const std::size_t count = std::min({std::size_t(n) + 1, room, source.size() - in});
            shortcopy::Copy(source.subspan(in, count), target.subspan(out, count));
            in += count;
            out += count;
        }
    }
    return out;
}

void TPackbitsRLEDecoder::Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                                 std::int32_t unpackedSize) {
    if (source == nullptr || target == nullptr) {
        return;
    }
    // Negative sizes become 0 first, since the cast alone would turn them into huge lengths.
    Decode({source, static_cast<std::size_t>(std::max(packedSize, 0))},
           {target, static_cast<std::size_t>(std::max(unpackedSize, 0))});
}

void TPackbitsRLEDecoder::Pack(const std::uint8_t*, std::uint8_t*, std::uint32_t, std::uint32_t& bytesStored) {
    bytesStored = 0;
}

}  // namespace velmora
