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

}  // namespace velmora::test
