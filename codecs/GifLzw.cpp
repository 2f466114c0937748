#include "codecs/GifLzw.h"

#include <array>

namespace velmora {

namespace {

constexpr unsigned kTableSize = 4096;
constexpr unsigned kMaxCodeWidth = 12;
constexpr unsigned kNoCode = 0xFFFF;
// An end code or a dropped code ends the extraction for the current input
// byte; the buffered bits wait for the next byte. Honouring that needs room
// for one more byte in the bit buffer, which hostile runs of such codes could
// otherwise use up.
constexpr unsigned kRoomForAnotherByte = 64 - 8;

}  // namespace

void TGIFLZWDecoder::Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                            std::int32_t unpackedSize) {
    if (packedSize <= 0 || unpackedSize <= 0) {
        return;
    }
    Decode({source, static_cast<std::size_t>(packedSize)}, {target, static_cast<std::size_t>(unpackedSize)});
}

std::size_t TGIFLZWDecoder::Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target) const {
    if (minimumCodeSize_ > kMaxMinimumCodeSize) {
        return 0;
    }
    const unsigned clearCode = 1u << minimumCodeSize_;
    const unsigned endCode = clearCode + 1;
    const unsigned firstFreeCode = clearCode + 2;

    std::array<std::uint16_t, kTableSize> prefix{};
    std::array<std::uint8_t, kTableSize> suffix{};
    std::array<std::uint8_t, kTableSize> stack{};
    for (unsigned code = 0; code < clearCode; ++code) {
        suffix[code] = static_cast<std::uint8_t>(code);
    }

    unsigned width = minimumCodeSize_ + 1u;
    unsigned mask = (1u << width) - 1;
    unsigned nextFree = firstFreeCode;
    unsigned previous = kNoCode;
    std::uint8_t firstByte = 0;
    std::uint64_t bitBuffer = 0;
    unsigned bitCount = 0;
    std::size_t written = 0;

    for (std::size_t in = 0; in < source.size() && written < target.size(); ++in) {
        bitBuffer |= std::uint64_t{source[in]} << bitCount;
        bitCount += 8;
        while (bitCount >= width && written < target.size()) {
            const auto code = static_cast<unsigned>(bitBuffer & mask);
            bitBuffer >>= width;
            bitCount -= width;

            if (code == clearCode) {
                width = minimumCodeSize_ + 1u;
                mask = (1u << width) - 1;
                nextFree = firstFreeCode;
                previous = kNoCode;
                continue;
            }
            // A first code must be a single byte; one that is not has no
            // string yet and is treated like a code beyond the table.
            const bool unusable = code == endCode || code > nextFree || (previous == kNoCode && code > endCode);
            if (unusable) {
                if (bitCount <= kRoomForAnotherByte) {
                    break;
                }
                continue;
            }
            if (previous == kNoCode) {
                firstByte = suffix[code];
                target[written++] = firstByte;
                previous = code;
                continue;
            }

            std::size_t depth = 0;
            unsigned walk = code;
            if (code == nextFree) {
                stack[depth++] = firstByte;
                walk = previous;
            }
            while (walk > clearCode && depth < stack.size()) {
                stack[depth++] = suffix[walk];
                walk = prefix[walk];
            }
            firstByte = suffix[walk];
            if (depth < stack.size()) {
                stack[depth++] = firstByte;
            }
            if (nextFree < kTableSize) {
                prefix[nextFree] = static_cast<std::uint16_t>(previous);
                suffix[nextFree] = firstByte;
                if (nextFree == mask && width < kMaxCodeWidth) {
                    ++width;
                    mask = (1u << width) - 1;
                }
                ++nextFree;
            }
            previous = code;
            while (depth > 0 && written < target.size()) {
                target[written++] = stack[--depth];
            }
        }
    }
    return written;
}

}  // namespace velmora
