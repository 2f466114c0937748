#include "codecs/TiffLzw.h"

#include <array>

namespace velmora {

namespace {

constexpr unsigned kTableSize = 4096;
constexpr unsigned kClearCode = 256;
constexpr unsigned kEndCode = 257;
constexpr unsigned kFirstFreeCode = 258;
constexpr unsigned kMinWidth = 9;
constexpr unsigned kMaxWidth = 12;
constexpr unsigned kNoCode = 0xFFFF;

}  // namespace

void TTIFFLZWDecoder::Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                             std::int32_t unpackedSize) {
    if (packedSize <= 0 || unpackedSize <= 0) {
        return;
    }
    Decode({source, static_cast<std::size_t>(packedSize)}, {target, static_cast<std::size_t>(unpackedSize)});
}

std::size_t TTIFFLZWDecoder::Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target) {
    // Zeroed, so an entry never assigned in this strip reads as byte 0.
    std::array<std::uint16_t, kTableSize> prefix{};
    std::array<std::uint8_t, kTableSize> suffix{};
    std::array<std::uint8_t, kTableSize> stack{};
    for (unsigned code = 0; code < 256; ++code) {
        suffix[code] = static_cast<std::uint8_t>(code);
    }

    unsigned width = kMinWidth;
    unsigned mask = (1u << width) - 1;
    unsigned freeCode = kFirstFreeCode;
    unsigned oldCode = kNoCode;
    std::uint8_t firstChar = 0;
    // Bits enter at the low end; fewer than 12 + 8 are ever held.
    std::uint32_t accumulator = 0;
    unsigned valid = 0;
    std::size_t written = 0;

    for (std::size_t in = 0; in < source.size() && written < target.size(); ++in) {
        accumulator = (accumulator << 8) | source[in];
        valid += 8;
        while (valid >= width && written < target.size()) {
            const unsigned code = (accumulator >> (valid - width)) & mask;
            valid -= width;
            if (code == kEndCode) {
                return written;
            }
            if (code == kClearCode) {
                width = kMinWidth;
                mask = (1u << width) - 1;
                freeCode = kFirstFreeCode;
                oldCode = kNoCode;
                continue;
            }
            if (code > freeCode || (oldCode == kNoCode && code > 255)) {
                break;  // dropped; decoding goes on with the next source byte
            }
            if (oldCode == kNoCode) {
                firstChar = suffix[code];
                target[written++] = firstChar;
                oldCode = code;
                continue;
            }
            std::size_t depth = 0;
            unsigned walk = code;
            if (code == freeCode) {
                stack[depth++] = firstChar;
                walk = oldCode;
            }
            while (walk > kEndCode && depth < stack.size()) {
                stack[depth++] = suffix[walk];
                walk = prefix[walk];
            }
            firstChar = suffix[walk];
            if (depth < stack.size()) {
                stack[depth++] = firstChar;
            }
            if (freeCode < kTableSize) {
                prefix[freeCode] = static_cast<std::uint16_t>(oldCode);
                suffix[freeCode] = firstChar;
                ++freeCode;
                if (freeCode == mask && width < kMaxWidth) {
                    ++width;
                    mask = (1u << width) - 1;
                }
            }
            oldCode = code;
            while (depth > 0 && written < target.size()) {
                target[written++] = stack[--depth];
            }
        }
    }
    return written;
}

}  // namespace velmora
