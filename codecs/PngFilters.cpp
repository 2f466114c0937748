#include "codecs/PngFilters.h"

#include <array>
#include <cstdlib>

namespace velmora::png {

namespace {

// The Paeth predictor: whichever of a, b, c is nearest to a + b - c, ties
// going to a, then b. Written without branches: on photographs the choice is
// unpredictable and mispredictions would dominate the un-filtering.
inline std::uint8_t Paeth(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    const int bOrC = pb <= pc ? b : c;
    const bool takeA = (pa <= pb) & (pa <= pc);
    return static_cast<std::uint8_t>(takeA ? a : bOrC);
}

// Adds predict(a, b, c) to every byte, a being the reconstructed byte one
// pixel to the left, b the byte above and c the one above a (0 off the row).
// The left and upper-left bytes of each channel stay in registers: a row
// holds whole pixels, so the distance is a compile-time stride.
template <std::size_t Distance, typename Predict>
void UnfilterAgainstLeft(std::span<std::uint8_t> row, std::span<const std::uint8_t> prior, Predict predict) {
    std::array<int, Distance> left{};
    std::array<int, Distance> upperLeft{};
    const std::size_t whole = row.size() / Distance * Distance;
    for (std::size_t i = 0; i < whole; i += Distance) {
        for (std::size_t k = 0; k < Distance; ++k) {
            const int above = prior[i + k];
            const auto value = static_cast<std::uint8_t>(row[i + k] + predict(left[k], above, upperLeft[k]));
            row[i + k] = value;
            left[k] = value;
            upperLeft[k] = above;
        }
    }
}

template <typename Predict>
void UnfilterAgainstLeft(std::span<std::uint8_t> row, std::span<const std::uint8_t> prior, std::size_t distance,
                         Predict predict) {
    switch (distance) {
        case 1: UnfilterAgainstLeft<1>(row, prior, predict); break;
        case 2: UnfilterAgainstLeft<2>(row, prior, predict); break;
        case 3: UnfilterAgainstLeft<3>(row, prior, predict); break;
        case 4: UnfilterAgainstLeft<4>(row, prior, predict); break;
        case 6: UnfilterAgainstLeft<6>(row, prior, predict); break;
        default: UnfilterAgainstLeft<8>(row, prior, predict); break;  // the only other pixel size
    }
}

}  // namespace

void UnfilterRow(std::uint8_t filterType, std::span<std::uint8_t> row, std::span<const std::uint8_t> prior,
                 std::size_t distance) {
    switch (filterType) {
        case 1:
            UnfilterAgainstLeft(row, prior, distance, [](int a, int, int) { return a; });
            break;
        case 2:
            for (std::size_t i = 0; i < row.size(); ++i) {
                row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
            }
            break;
        case 3:
            UnfilterAgainstLeft(row, prior, distance, [](int a, int b, int) { return (a + b) / 2; });
            break;
        case 4:
            UnfilterAgainstLeft(row, prior, distance, Paeth);
            break;
        default:
            break;
    }
}

}  // namespace velmora::png
