#pragma once
// TIFF LZW test data: codes packed most significant bit first at the
// widths a decoder reads them with.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace velmora::test {

// Codes of the given widths packed most significant bit first.
inline std::vector<std::uint8_t> PackCodes(const std::vector<std::pair<unsigned, unsigned>>& codes) {
    std::vector<std::uint8_t> out;
    std::uint32_t accumulator = 0;
    unsigned bits = 0;
    for (const auto& [code, width] : codes) {
        accumulator = (accumulator << width) | code;
        bits += width;
        while (bits >= 8) {
            out.push_back(static_cast<std::uint8_t>(accumulator >> (bits - 8)));
            bits -= 8;
        }
    }
    if (bits > 0) {
        out.push_back(static_cast<std::uint8_t>(accumulator << (8 - bits)));
    }
    return out;
}

// The width a TIFF decoder reads code number i (0 = the first after a clear)
// with: entries are added from the second code on, and the width grows one
// code early, when the next free code reaches 511, 1023 and 2047.
inline unsigned TiffLzwWidth(std::size_t i) {
    const std::size_t freeCode = std::min<std::size_t>(258 + (i == 0 ? 0 : i - 1), 4096);
    return freeCode >= 2047 ? 12 : freeCode >= 1023 ? 11 : freeCode >= 511 ? 10 : 9;
}

// TIFF LZW of bytes as single-byte codes only (clear, literals, end): valid
// data that exercises every width without relying on the string table.
inline std::vector<std::uint8_t> LzwLiterals(const std::vector<std::uint8_t>& data) {
    std::vector<std::pair<unsigned, unsigned>> codes{{256, 9}};
    for (std::size_t i = 0; i < data.size(); ++i) {
        codes.emplace_back(data[i], TiffLzwWidth(i));
    }
    codes.emplace_back(257, TiffLzwWidth(data.size()));
    return PackCodes(codes);
}

// TIFF LZW as writers make it: strings from a table, a clear code before
// the table would need 13-bit codes.
inline std::vector<std::uint8_t> EncodeTiffLzw(const std::vector<std::uint8_t>& data) {
    constexpr unsigned kClear = 256, kEnd = 257, kFirst = 258, kLimit = 4094;
    constexpr unsigned kSlotBits = 13;
    // Open addressing of (prefix code, byte) + 1 -> code; 0 is an empty slot.
    std::vector<std::uint32_t> keys(std::size_t{1} << kSlotBits), values(keys.size());
    const auto slotOf = [&](std::uint32_t key) {
        std::size_t slot = (key * 2654435761u) >> (32 - kSlotBits);
        while (keys[slot] != 0 && keys[slot] != key) {
            slot = (slot + 1) & (keys.size() - 1);
        }
        return slot;
    };
    std::vector<std::pair<unsigned, unsigned>> codes;
    std::size_t sinceClear = 0;
    const auto emit = [&](unsigned code) { codes.emplace_back(code, TiffLzwWidth(sinceClear++)); };
    unsigned next = kFirst;
    const auto clear = [&] {
        codes.emplace_back(kClear, TiffLzwWidth(sinceClear));
        sinceClear = 0;
        std::fill(keys.begin(), keys.end(), 0);
        next = kFirst;
    };
    clear();
    if (!data.empty()) {
        unsigned string = data[0];
        for (std::size_t i = 1; i < data.size(); ++i) {
            const std::uint32_t key = ((string << 8) | data[i]) + 1;
            const std::size_t slot = slotOf(key);
            if (keys[slot] == key) {
                string = values[slot];
                continue;
            }
            emit(string);
            keys[slot] = key;
            values[slot] = next++;
            if (next == kLimit) {
                clear();
            }
            string = data[i];
        }
        emit(string);
    }
    codes.emplace_back(kEnd, TiffLzwWidth(sinceClear));
    return PackCodes(codes);
}

}  // namespace velmora::test
