/*
 * Pins down what the reader base class does by itself: it claims no content, resets ImageInfo when
 * probed, and copies ImageInfo on Assign only if the source is a reader too. The byte-swapping
 * helpers are checked on small arrays.
 */
#include <gtest/gtest.h>

#include "formats/ReaderBase.h"
#include "platform/Stream.h"

namespace velmora {
namespace {

TEST(ReaderBase, AnswersNoAndLeavesOnlyTheDefaultGamma) {
    TMemoryStream stream(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'});
    EXPECT_FALSE(TVuvaradEzGraphic::AcceptsStream(stream));
    TVuvaradEzGraphic reader;
    // Stale values are planted so that the failed probe must be seen to clear them.
    reader.ImageInfo.Width = 7;
    reader.ImageInfo.StripRowCounts = {1, 2};
    EXPECT_FALSE(reader.ProbeProperties(stream, 0));
    EXPECT_EQ(reader.ImageInfo.Width, 0u);
    EXPECT_TRUE(reader.ImageInfo.StripRowCounts.empty());
    EXPECT_EQ(reader.ImageInfo.Gamma, 1.0f);
}

TEST(ReaderBase, AssignTakesPropertiesOnlyFromAnotherReader) {
    TVuvaradEzGraphic source;
    source.ImageInfo.Width = 3;
    source.ImageInfo.JpegTableData = {1, 2, 3};
    source.SetSize(3, 2);

    TVuvaradEzGraphic target;
    target.Assign(source);
    EXPECT_EQ(target.ImageInfo.Width, 3u);
    EXPECT_EQ(target.ImageInfo.JpegTableData, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(target.Width(), 3);

    TBitmap plain;
    plain.SetSize(5, 5);
    target.Assign(plain);
    EXPECT_EQ(target.ImageInfo.Width, 3u);  // kept
    EXPECT_EQ(target.Width(), 5);
}

TEST(ByteOrderHelpers, SwapInPlace) {
    std::uint8_t words[] = {1, 2, 3, 4, 5};
    // The count is in words, so two words cover four bytes and the fifth stays put.
    ReverseWordBytes(words, 2);
    EXPECT_EQ(std::vector<std::uint8_t>(words, words + 5), (std::vector<std::uint8_t>{2, 1, 4, 3, 5}));
    std::uint8_t longs[] = {1, 2, 3, 4, 5, 6, 7, 8};
    ReverseLongBytes(longs, 2);
    EXPECT_EQ(std::vector<std::uint8_t>(longs, longs + 8), (std::vector<std::uint8_t>{4, 3, 2, 1, 8, 7, 6, 5}));
    // Five longs would need 20 bytes but the array has 8. Swapping its two values a second time
    // restores them, so the first byte is 1 again.
    ReverseLongBytes(longs, 5);  // more than the data holds: only whole values are swapped
    EXPECT_EQ(longs[0], 1);
    EXPECT_EQ(ReverseLong(0x04030201u), 0x01020304u);
}

}  // namespace
}  // namespace velmora
