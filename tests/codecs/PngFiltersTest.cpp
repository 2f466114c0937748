#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codecs/PngFilters.h"
#include "formats/png/PngTestFiles.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(PngFilters, UndoEveryFilterAtEveryPixelSize) {
    // Lengths from one pixel up put the last pixel of a row at every word
    // position; few distinct values make ties between the Paeth choices common.
    std::mt19937 random(3);
    const auto sample = [&] { return static_cast<std::uint8_t>(random() % 4 == 0 ? random() % 3 : random()); };
    for (std::size_t distance : {1, 2, 3, 4, 6, 8}) {
        for (std::size_t pixels : {1, 2, 3, 5, 16, 67}) {
            Bytes original(pixels * distance);
            Bytes prior(original.size());
            for (std::size_t i = 0; i < original.size(); ++i) {
                original[i] = sample();
                prior[i] = sample();
            }
            for (std::uint8_t filter = 0; filter <= 5; ++filter) {
                Bytes row = test::FilterRow(filter, original, prior, distance);
                png::UnfilterRow(filter, row, prior, distance);
                EXPECT_EQ(row, original) << "filter " << int{filter} << ", " << distance << " bytes per pixel, "
                                         << pixels << " pixels";
            }
        }
    }
}

}  // namespace
}  // namespace velmora
