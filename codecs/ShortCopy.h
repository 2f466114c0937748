#pragma once
// Exact copies of the short, varying lengths run-length and dictionary
// decoders produce. A library call per packet costs more than the
// bytes it moves; a pair of overlapping words covers every length from the
// word size to twice that without a byte loop, and nothing past the end is
// touched (decoders promise to leave output they do not reach as it was).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace velmora::shortcopy {

template <std::size_t Size>
inline void MoveWord(const std::uint8_t* from, std::uint8_t* into) {
    std::uint8_t word[Size];
    std::memcpy(word, from, Size);
    std::memcpy(into, word, Size);
}

// Copies from into to; both have the same size and do not overlap.
inline void Copy(std::span<const std::uint8_t> from, std::span<std::uint8_t> to) {
    const std::size_t count = to.size();
    const std::uint8_t* source = from.data();
    std::uint8_t* target = to.data();
    if (count > 16) {
        for (std::size_t k = 0; k + 16 < count; k += 16) {
            MoveWord<16>(source + k, target + k);
        }
        MoveWord<16>(source + count - 16, target + count - 16);
    } else if (count >= 8) {
        MoveWord<8>(source, target);
        MoveWord<8>(source + count - 8, target + count - 8);
    } else if (count >= 4) {
        MoveWord<4>(source, target);
        MoveWord<4>(source + count - 4, target + count - 4);
    } else if (count > 0) {
        // 1, 2 or 3 bytes: first, middle and last.
        target[0] = source[0];
        target[count / 2] = source[count / 2];
        target[count - 1] = source[count - 1];
    }
}

}  // namespace velmora::shortcopy
