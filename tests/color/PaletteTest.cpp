/*
 * Checks the palettes the engine builds from colour maps and the grey ramps it makes by itself. A
 * table of cases covers how map bytes become entries for the interleaved and planar layouts.
 * Numbered maps then show which map entry ends up at which palette position when source and target
 * depths differ. The grey tests compare ramps with levels derived from the target's bits and
 * sample count. Depths and flags are set on the engine before a palette is built, because they
 * shape its size and values.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include "EngineHelpers.h"

namespace velmora {

// The components are turned into int because a byte streamed directly would print as a character.
void PrintTo(const TPaletteEntry& e, std::ostream* os) {
    *os << "(" << int{e.peRed} << ", " << int{e.peGreen} << ", " << int{e.peBlue} << ", " << int{e.peFlags} << ")";
}

namespace {

using test::TBytes;
using test::Words;
using ::testing::ElementsAre;
using ::testing::Each;

constexpr TPaletteEntry Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 0}; }

// The source flags come last with a default, so only a case that swaps bytes has to name them.
struct TPaletteCase {
    const char* What;
    PaletteLayout Layout;
    bool Reverse;
    std::vector<TBytes> Data;
    std::uint32_t Count;
    std::vector<TPaletteEntry> Expected;
    TConvertOptions SourceFlags = {};
};

void PrintTo(const TPaletteCase& c, std::ostream* os) { *os << c.What; }

class ColorPalette : public ::testing::TestWithParam<TPaletteCase> {};

TEST_P(ColorPalette, ReadsTheLayout) {
    const TPaletteCase& c = GetParam();
    TColorManager engine;
    engine.SourceFlags = c.SourceFlags;
    // The spans only view the case's data, which the test parameter keeps alive until the palette
    // is built.
    std::vector<std::span<const std::uint8_t>> spans(c.Data.begin(), c.Data.end());
    const HPALETTE palette = engine.BuildColorPalette(spans, c.Layout, c.Count, c.Reverse);
    EXPECT_EQ(palette->Entries(), c.Expected);
}

using L = PaletteLayout;
// Reversing swaps red and blue in interleaved maps and has no effect on planar ones: Planar3x8 is
// reversed and still reads 1, 3, 5 as red, green, blue. Words are divided by 257 and truncated, so
// 0x0200 gives 1, 0x0100 gives 0 and 0x8000 gives 127. The count is limited by the complete
// entries present: 7 interleaved bytes hold two, and planes of 3, 2 and 3 bytes also hold two. A
// missing plane leaves no entry at all, while an unknown layout still yields the requested number
// of black ones.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ColorPalette,
    ::testing::Values(
        TPaletteCase{"Interleaved3x8", L::Interleaved3x8, false, {{10, 20, 30, 40, 50, 60}}, 2,
                     {Rgb(10, 20, 30), Rgb(40, 50, 60)}},
        TPaletteCase{"Interleaved3x8Reversed", L::Interleaved3x8, true, {{10, 20, 30, 40, 50, 60}}, 2,
                     {Rgb(30, 20, 10), Rgb(60, 50, 40)}},
        TPaletteCase{"Interleaved4x8Reversed", L::Interleaved4x8, true, {{1, 2, 3, 99, 4, 5, 6, 99}}, 2,
                     {Rgb(3, 2, 1), Rgb(6, 5, 4)}},
        TPaletteCase{"Interleaved4x8", L::Interleaved4x8, false, {{1, 2, 3, 99, 4, 5, 6, 99}}, 2,
                     {Rgb(1, 2, 3), Rgb(4, 5, 6)}},
        TPaletteCase{"Planar3x8", L::Planar3x8, true, {{1, 2}, {3, 4}, {5, 6}}, 2, {Rgb(1, 3, 5), Rgb(2, 4, 6)}},
        TPaletteCase{"Planar4x8ReadsThreePlanes", L::Planar4x8, false, {{1}, {3}, {5}}, 1, {Rgb(1, 3, 5)}},
        // 16-bit interleaved maps are stored blue first unless reversed.
        TPaletteCase{"Interleaved3x16", L::Interleaved3x16, false, {Words({0x0100, 0x0200, 0xFFFF})}, 1,
                     {Rgb(255, 1, 0)}},
        TPaletteCase{"Interleaved3x16Reversed", L::Interleaved3x16, true, {Words({0x0100, 0x0200, 0xFFFF})}, 1,
                     {Rgb(0, 1, 255)}},
        TPaletteCase{"Interleaved4x16Swapped", L::Interleaved4x16, true, {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0, 0}},
                     1, {Rgb(0x12, 0x56, 0x9A)}, {ConvertOption::ByteSwap}},
        TPaletteCase{"Planar3x16", L::Planar3x16, false, {Words({0xFFFF}), Words({0x8000}), Words({0x0000})}, 1,
                     {Rgb(255, 127, 0)}},
        TPaletteCase{"Planar4x16", L::Planar4x16, true, {Words({0x1234}), Words({0}), Words({0})}, 1, {Rgb(0x12, 0, 0)}},
        TPaletteCase{"UnknownLayoutIsBlack", static_cast<L>(8), false, {{1, 2, 3}}, 2, {Rgb(0, 0, 0), Rgb(0, 0, 0)}},
        // Entries the data does not hold are not made up.
        TPaletteCase{"CountCutToTheData", L::Interleaved3x8, false, {{1, 2, 3, 4, 5, 6, 7}}, 4,
                     {Rgb(1, 2, 3), Rgb(4, 5, 6)}},
        TPaletteCase{"CountCutToTheShortestPlane", L::Planar3x8, false, {{1, 2, 3}, {4, 5}, {6, 7, 8}}, 3,
                     {Rgb(1, 4, 6), Rgb(2, 5, 7)}},
        TPaletteCase{"MissingPlane", L::Planar3x8, false, {{1, 2, 3}, {4, 5}}, 3, {}}),
    test::TCaseName{});

TEST(ColorPalette, CountIsCutTo256) {
    TColorManager engine;
    // The map really holds 300 entries, so the limit of 256 comes from the palette and not from
    // running out of data.
    const TBytes data(3 * 300, 7);
    const HPALETTE palette = engine.BuildColorPalette({data}, PaletteLayout::Interleaved3x8, 300, false);
    EXPECT_EQ(palette->Count(), 256u);
    EXPECT_THAT(palette->Entries(), Each(Rgb(7, 7, 7)));
}

TEST(ColorPalette, GammaAppliesToEveryComponent) {
    TColorManager engine;
    engine.TargetFlags = {ConvertOption::WithGamma};
    const TBytes data{1, 2, 255};
    EXPECT_THAT(engine.BuildColorPalette({data}, PaletteLayout::Interleaved3x8, 1, false)->Entries(),
                ElementsAre(Rgb(21, 28, 255)));
    // These words reduce to the same 1, 2, 255 as the bytes above, so gamma must be looked up
    // after the reduction to give the same entry.
    const TBytes words = Words({257, 514, 65535});
    // Reversed, because 16-bit interleaved maps otherwise start with blue and the entry would come
    // out as (255, 28, 21).
    EXPECT_THAT(engine.BuildColorPalette({words}, PaletteLayout::Interleaved3x16, 1, true)->Entries(),
                ElementsAre(Rgb(21, 28, 255)));
}

// A map of `count` entries whose entry k is (k, 255 - k, k / 2).
TBytes NumberedMap(std::size_t count) {
    TBytes data(3 * count);
    for (std::size_t k = 0; k < count; ++k) {
        data[3 * k] = static_cast<std::uint8_t>(k);
        data[3 * k + 1] = static_cast<std::uint8_t>(255 - k % 256);
        // Halving keeps entries 256 apart distinguishable after the cast to a byte: entry 1 is (1,
        // 254, 0) and entry 257 is (1, 254, 128).
        data[3 * k + 2] = static_cast<std::uint8_t>(k / 2);
    }
    return data;
}

TPaletteEntry Numbered(std::size_t k) {
    // Must use the same formulas as NumberedMap, because the tests identify a map entry by these
    // values.
    return Rgb(static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(255 - k % 256), static_cast<std::uint8_t>(k / 2));
}

// Builds a palette from a numbered map with only the two depths set. The depths are set first
// because they decide how entries are spread or picked.
HPALETTE SpreadPalette(std::uint8_t sourceBits, std::uint8_t targetBits, std::size_t entries) {
    TColorManager engine;
    engine.SetSourceSampleBits(sourceBits);
    engine.SetTargetSampleBits(targetBits);
    const TBytes data = NumberedMap(entries);
    return engine.BuildColorPalette({data}, PaletteLayout::Interleaved3x8, static_cast<std::uint32_t>(entries), false);
}

TEST(ColorPalette, GrowingIndexSpreadsEntriesWhereTheIndicesLand) {
    const HPALETTE palette = SpreadPalette(4, 8, 16);
    ASSERT_EQ(palette->Count(), 256u);
    for (std::size_t i = 0; i < 256; ++i) {
        // A 4-bit index v becomes the byte 17 * v, so palette position i belongs to map entry i /
        // 17. Positions 34 to 50 hold entry 2, and position 51 starts entry 3.
        ASSERT_EQ(palette->Entries()[i], Numbered(i / 17)) << "entry " << i;
    }
    EXPECT_EQ(palette->Entries()[51], Numbered(3));  // where 4-bit index 3 lands

    const HPALETTE bilevel = SpreadPalette(1, 8, 2);
    ASSERT_EQ(bilevel->Count(), 256u);
    // With one source bit the step is 255, so index 1 lands on the last position only and those
    // before it keep entry 0.
    EXPECT_EQ(bilevel->Entries()[254], Numbered(0));
    EXPECT_EQ(bilevel->Entries()[255], Numbered(1));
}

TEST(ColorPalette, ShrinkingIndexPicksEveryStepEntry) {
    const HPALETTE palette = SpreadPalette(8, 4, 256);
    ASSERT_EQ(palette->Count(), 16u);
    for (std::size_t i = 0; i < 16; ++i) {
        // A byte index shrinks to four bits by dividing by 17, so position i takes the entry whose
        // index lands exactly there. Position 15 takes entry 255.
        EXPECT_EQ(palette->Entries()[i], Numbered(17 * i)) << "entry " << i;
    }
}

TEST(ColorPalette, EqualDepthsKeepTheCount) {
    // Five entries are fewer than these depths could address, which shows that the palette is not
    // padded to full size.
    EXPECT_EQ(SpreadPalette(8, 8, 5)->Count(), 5u);
    EXPECT_EQ(SpreadPalette(16, 16, 5)->Count(), 5u);
    EXPECT_EQ(SpreadPalette(4, 16, 5)->Count(), 5u);  // no re-spreading into deep targets
}

TEST(ColorPalette, WideIndexReadsItsEntriesFromTheMap) {
    // A 16-bit index lands on entry i * 257 of the map; past the map it is black.
    const HPALETTE palette = SpreadPalette(16, 8, 600);
    ASSERT_EQ(palette->Count(), 256u);
    EXPECT_EQ(palette->Entries()[0], Numbered(0));
    EXPECT_EQ(palette->Entries()[1], Numbered(257));
    EXPECT_EQ(palette->Entries()[2], Numbered(514));
    EXPECT_EQ(palette->Entries()[3], Rgb(0, 0, 0));
    EXPECT_EQ(palette->Entries()[255], Rgb(0, 0, 0));
}

// One expected ramp: the target's bits per sample and samples per pixel, and whether level 0 is
// white.
struct TGrayCase {
    std::uint8_t Bits;
    std::uint8_t Samples;
    bool MinIsWhite;
    std::vector<std::uint8_t> Levels;  // empty: 256 linear levels
};

TEST(GrayPalette, RampFitsTheTargetDepth) {
    // The number of levels follows from bits times samples: 1 bit with 2 samples gives the same
    // four levels as 2 bits with 1. Levels are evenly spaced, 255 / 3 = 85 apart for four and 255
    // / 15 = 17 apart for sixteen. Beyond 8 bits in total the ramp stays at 256 entries. When the
    // minimum is white, the same levels run downwards.
    const TGrayCase cases[] = {
        {1, 1, false, {0, 255}},
        {1, 1, true, {255, 0}},
        {2, 1, false, {0, 85, 170, 255}},
        {2, 1, true, {255, 170, 85, 0}},
        {4, 1, false, {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255}},
        {1, 2, false, {0, 85, 170, 255}},
        {8, 1, false, {}},
        {8, 3, false, {}},
        {16, 1, false, {}},
    };
    for (const auto& c : cases) {
        // A new engine per case keeps the depth and sample count of one case from carrying over to
        // the next.
        TColorManager engine;
        engine.SetTargetSampleBits(c.Bits);
        engine.SetTargetSampleCount(c.Samples);
        std::vector<TPaletteEntry> expected;
        if (c.Levels.empty()) {
            for (int i = 0; i < 256; ++i) {
                expected.push_back(Rgb(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                                       static_cast<std::uint8_t>(i)));
            }
        }
        for (const std::uint8_t level : c.Levels) {
            expected.push_back(Rgb(level, level, level));
        }
        EXPECT_EQ(engine.BuildGrayPalette(c.MinIsWhite)->Entries(), expected)
            << int{c.Bits} << " bits x " << int{c.Samples} << (c.MinIsWhite ? ", min is white" : "");
    }
}

TEST(GrayPalette, GammaLooksUpTheByteScale) {
    TColorManager engine;
    engine.TargetFlags = {ConvertOption::WithGamma};
    engine.SetTargetSampleBits(2);
    engine.SetTargetSampleCount(1);
    // Two bits give the levels 0, 85, 170 and 255. Each is used as an index into the gamma table,
    // whose two ends stay at 0 and 255.
    EXPECT_THAT(engine.BuildGrayPalette(false)->Entries(),
                ElementsAre(Rgb(0, 0, 0), Rgb(engine.GammaTable()[85], engine.GammaTable()[85], engine.GammaTable()[85]),
                            Rgb(engine.GammaTable()[170], engine.GammaTable()[170], engine.GammaTable()[170]),
                            Rgb(255, 255, 255)));
    // Shows that the table changes the middle levels. With an identity table the comparison above
    // would pass even if gamma were not applied.
    EXPECT_NE(engine.GammaTable()[85], 85);
}

}  // namespace
}  // namespace velmora
