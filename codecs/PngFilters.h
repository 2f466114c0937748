#pragma once
// Reversing the PNG row filters (None, Sub, Up, Average, Paeth) on one row of
// filtered bytes against the reconstructed row above it.

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora::png {

// Reverses a row filter in place. prior holds at least row.size() bytes
// (all zero for the first row of an image or pass); distance is the bytes
// per pixel (1, 2, 3, 4, 6 or 8). Unknown filter types leave the row as
// stored.
void UnfilterRow(std::uint8_t filterType, std::span<std::uint8_t> row, std::span<const std::uint8_t> prior,
                 std::size_t distance);

}  // namespace velmora::png
