/*
 * Checks how rows of colour pixels become RGB-family pixels, by comparing the whole target row
 * with bytes worked out beforehand. The tables of cases feed one parameterised test, which runs a
 * case through a new engine and so shares no state with its neighbours. Separate tests cover what
 * a single row cannot show: the complete 8-bit ink and black range, the contents of the chroma
 * tables, and the moment at which new weights take effect. Those tests drive one engine through
 * several steps, so the order of their calls matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "EngineHelpers.h"

namespace velmora {
namespace {

using test::TBytes;
using test::TRowCase;
using test::Words;
using ::testing::ElementsAre;
using M = ColorModel;
using O = ConvertOption;

class ColourRows : public ::testing::TestWithParam<TRowCase> {};

// The comparison covers the target row in full, so bytes that a converter must leave alone are
// checked along with those it writes.
TEST_P(ColourRows, ConvertAsExpected) { EXPECT_EQ(test::Run(GetParam()), GetParam().Expected); }

const TConvertOptions kNone{};
const TConvertOptions kSwap{O::ByteSwap};
const TConvertOptions kGamma{O::WithGamma};
// Prefilled into targets whose alpha must survive. A zero fill could not tell an untouched alpha
// byte from one overwritten with 0.
constexpr std::uint8_t kKept = 0xEE;

// Going from 16 to 8 bits divides by 257 and truncates: 0xFF00 is 65280, which gives 254, and
// 0x0100 is 256, which gives 0. Going from 8 to 16 bits multiplies by 257, so 128 becomes 32896.
// Planar cases take one sample per plane, so the planes {1, 2}, {3, 4}, {5, 6} start with the
// pixel 1, 3, 5, written to BGR as 5, 3, 1. Gamma maps 1 to 21 and 2 to 28 here, but has no effect
// between 16-bit rows. Unsupported depths must leave the prefilled 9s in place.
INSTANTIATE_TEST_SUITE_P(
    RgbBgr, ColourRows,
    ::testing::Values(
        TRowCase{"RgbToBgr", M::Rgb, 8, M::Bgr, 8, kNone, kNone, {{10, 20, 30, 40, 50, 60}}, TBytes(6), 2,
                 {30, 20, 10, 60, 50, 40}},
        TRowCase{"RgbToRgb", M::Rgb, 8, M::Rgb, 8, kNone, kNone, {{1, 2, 3, 4, 5, 6}}, TBytes(6), 2,
                 {1, 2, 3, 4, 5, 6}},
        TRowCase{"BgrToRgb", M::Bgr, 8, M::Rgb, 8, kNone, kNone, {{1, 2, 3, 4, 5, 6}}, TBytes(6), 2,
                 {3, 2, 1, 6, 5, 4}},
        TRowCase{"BgraToBgra", M::Bgra, 8, M::Bgra, 8, kNone, kNone, {{1, 2, 3, 4, 5, 6, 7, 8}}, TBytes(8), 2,
                 {1, 2, 3, 4, 5, 6, 7, 8}},
        TRowCase{"RgbaToBgra", M::Rgba, 8, M::Bgra, 8, kNone, kNone, {{10, 20, 30, 40}}, TBytes(4), 1,
                 {30, 20, 10, 40}},
        TRowCase{"RgbaToBgrSkipsAlpha", M::Rgba, 8, M::Bgr, 8, kNone, kNone, {{10, 20, 30, 40, 50, 60, 70, 80}},
                 TBytes(6), 2, {30, 20, 10, 70, 60, 50}},
        TRowCase{"RgbToBgraKeepsAlpha", M::Rgb, 8, M::Bgra, 8, kNone, kNone, {{1, 2, 3, 4, 5, 6}}, TBytes(8, kKept),
                 2, {3, 2, 1, kKept, 6, 5, 4, kKept}},
        TRowCase{"PlanarRgbToBgr", M::Rgb, 8, M::Bgr, 8, kNone, kNone, {{1, 2}, {3, 4}, {5, 6}}, TBytes(6), 2,
                 {5, 3, 1, 6, 4, 2}},
        TRowCase{"PlanarRgbaToBgra", M::Rgba, 8, M::Bgra, 8, kNone, kNone, {{1, 2}, {3, 4}, {5, 6}, {7, 8}},
                 TBytes(8), 2, {5, 3, 1, 7, 6, 4, 2, 8}},
        TRowCase{"GammaOnColourSamples", M::Bgr, 8, M::Bgr, 8, kNone, kGamma, {{1, 2, 255}}, TBytes(3), 1,
                 {21, 28, 255}},
        TRowCase{"SwappedWordsToBytes", M::Rgb, 16, M::Bgr, 8, kSwap, kNone,
                 {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}}, TBytes(3), 1, {0x9A, 0x56, 0x12}},
        TRowCase{"WordsToBytesTruncate", M::Rgb, 16, M::Rgb, 8, kNone, kNone, {Words({0xFF00, 0x0101, 0x0100})},
                 TBytes(3), 1, {254, 1, 0}},
        // Colour is reduced, then corrected; alpha is only reduced.
        TRowCase{"GammaAfterReductionNotOnAlpha", M::Rgba, 16, M::Bgra, 8, kNone, kGamma,
                 {Words({257, 514, 65535, 514})}, TBytes(4), 1, {255, 28, 21, 2}},
        TRowCase{"SwappedGammaWords", M::Rgb, 16, M::Rgb, 8, kSwap, kGamma, {{0x01, 0x02, 0x02, 0x02, 0xFF, 0xFF}},
                 TBytes(3), 1, {21, 28, 255}},
        TRowCase{"BytesToWords", M::Rgb, 8, M::Rgb, 16, kNone, kNone, {{1, 128, 255}}, TBytes(6), 1,
                 Words({257, 32896, 65535})},
        // Corrected before widening.
        TRowCase{"GammaBeforeWidening", M::Rgb, 8, M::Rgb, 16, kNone, kGamma, {{1, 2, 255}}, TBytes(6), 1,
                 Words({21 * 257, 28 * 257, 65535})},
        TRowCase{"AlphaWidened", M::Rgba, 8, M::Rgba, 16, kNone, kNone, {{1, 2, 3, 4}}, TBytes(8), 1,
                 Words({257, 514, 771, 1028})},
        TRowCase{"WordsKeptWithoutGamma", M::Rgb, 16, M::Rgb, 16, kNone, kGamma, {Words({1000, 2000, 3000})},
                 TBytes(6), 1, Words({1000, 2000, 3000})},
        TRowCase{"WordsSwappedAndReversed", M::Bgra, 16, M::Rgba, 16, kSwap, kNone, {{1, 2, 3, 4, 5, 6, 7, 8}},
                 TBytes(8), 1, {6, 5, 4, 3, 2, 1, 8, 7}},
        TRowCase{"FiveBitsWriteNothing", M::Rgb, 5, M::Bgr, 8, kNone, kNone, {{1, 2, 3}}, {9, 9, 9}, 1, {9, 9, 9}},
        TRowCase{"TwelveBitTargetWritesNothing", M::Rgb, 8, M::Bgr, 12, kNone, kNone, {{1, 2, 3}}, {9, 9, 9}, 1,
                 {9, 9, 9}}),
    test::TCaseName{});

// Light is 255 - (ink + black - ink * black / 255) with a truncated quotient. For ink 128 and
// black 128 that is 16384 / 255 = 64, then 128 + 128 - 64 = 192, which leaves 63. In WordsToBytes
// the inks are reduced before the formula: 0x8000 gives 127 and 0x4000 gives 63, so the product
// term is 31 and the light is 255 - 159 = 96. Reducing the 16-bit result 24575 afterwards would
// give 95 instead. With fewer than four planes, only the first is read, as interleaved pixels.
INSTANTIATE_TEST_SUITE_P(
    Cmyk, ColourRows,
    ::testing::Values(
        TRowCase{"NoInkIsWhite", M::Cmyk, 8, M::Rgb, 8, kNone, kNone, {{0, 0, 0, 0}}, TBytes(3), 1, {255, 255, 255}},
        TRowCase{"FullBlackWins", M::Cmyk, 8, M::Rgb, 8, kNone, kNone, {{10, 200, 30, 255}}, TBytes(3), 1, {0, 0, 0}},
        TRowCase{"CyanIntoBgr", M::Cmyk, 8, M::Bgr, 8, kNone, kNone, {{255, 0, 0, 0}}, TBytes(3), 1, {255, 255, 0}},
        TRowCase{"CyanWithBlack", M::Cmyk, 8, M::Rgb, 8, kNone, kNone, {{128, 0, 0, 128}}, TBytes(3), 1,
                 {63, 127, 127}},
        TRowCase{"SequenceIntoBgr", M::Cmyk, 8, M::Bgr, 8, kNone, kNone, {{1, 2, 3, 4}}, TBytes(3), 1,
                 {248, 249, 250}},
        TRowCase{"ThreePlanesReadInterleaved", M::Cmyk, 8, M::Bgr, 8, kNone, kNone, {{1, 2, 3, 4}, {9}, {9}},
                 TBytes(3), 1, {248, 249, 250}},
        TRowCase{"FourPlanes", M::Cmyk, 8, M::Bgr, 8, kNone, kNone, {{1, 5}, {2, 6}, {3, 7}, {4, 8}}, TBytes(6), 2,
                 {248, 249, 250, 240, 241, 242}},
        TRowCase{"BgraKeepsAlpha", M::Cmyk, 8, M::Bgra, 8, kNone, kNone, {{0, 0, 0, 0}}, TBytes(4, kKept), 1,
                 {255, 255, 255, kKept}},
        TRowCase{"BytesToWords", M::Cmyk, 8, M::Rgb, 16, kNone, kNone, {{1, 2, 3, 4}}, TBytes(6), 1,
                 Words({250 * 257, 249 * 257, 248 * 257})},
        TRowCase{"HalfCyanWord", M::Cmyk, 16, M::Rgb, 8, kNone, kNone, {Words({0x8000, 0, 0, 0})}, TBytes(3), 1,
                 {128, 255, 255}},
        TRowCase{"WordsToBytes", M::Cmyk, 16, M::Rgb, 8, kNone, kNone, {Words({0x8000, 0, 0xFFFF, 0x4000})},
                 TBytes(3), 1, {96, 192, 0}},
        TRowCase{"WordsToWords", M::Cmyk, 16, M::Rgb, 16, kNone, kNone, {Words({0x8000, 0, 0xFFFF, 0x4000})},
                 TBytes(6), 1, Words({24575, 49151, 0})},
        // Byte swapping does not apply to ink samples.
        TRowCase{"SwapIgnored", M::Cmyk, 16, M::Rgb, 8, kSwap, kNone, {Words({0x8000, 0, 0, 0})}, TBytes(3), 1,
                 {128, 255, 255}}),
    test::TCaseName{});

TEST(CmykRows, EveryInkAndBlackPairGivesTheTruncatedProductFormula) {
    // The 8-bit rows divide by 255 on 16-bit lanes: all 65536 pairs, each
    // ink once against every black, in one row.
    TBytes row;
    TBytes expected;
    for (unsigned black = 0; black < 256; ++black) {
        for (unsigned ink = 0; ink < 256; ++ink) {
            // The product is divided before the subtraction, and the order decides the rounding.
            // Ink 100 with black 200 gives 20000 / 255 = 78, then 100 + 200 - 78 = 222, and so
            // light 33.
            const auto light = static_cast<std::uint8_t>(255 - (ink + black - ink * black / 255));
            // The second ink runs against the first, so neighbouring samples of a pixel hold
            // different products and a result taken from the wrong sample shows up.
            const auto other = static_cast<std::uint8_t>(255 - ink);
            const auto otherLight = static_cast<std::uint8_t>(255 - (other + black - other * black / 255));
            row.insert(row.end(), {static_cast<std::uint8_t>(ink), other, 0, static_cast<std::uint8_t>(black)});
            // The third ink is 0, which drops the product from the formula and leaves 255 - black.
            expected.insert(expected.end(), {light, otherLight, static_cast<std::uint8_t>(255 - black)});
        }
    }
    TColorManager engine;
    test::Configure(engine, M::Cmyk, 8, M::Rgb, 8);
    // A single call converts the 65536 pixels, so the target holds 3 * 65536 bytes, the size of
    // the expected row.
    EXPECT_EQ(test::Convert(engine, {row}, TBytes(expected.size()), 65536), expected);
}

// With this option the lightness byte spans 0 to 255 instead of 0 to 100, so 255 is white.
const TConvertOptions kFullRange{O::FullRangeLightness};
// With this option zero chroma is stored as 128. Without it the chroma byte is signed, so 226
// means -30.
const TConvertOptions kBiased{O::BiasedChroma};
const TConvertOptions kBoth{O::FullRangeLightness, O::BiasedChroma};

// The results are linear light without a gamma curve: lightness 50 gives ((50 + 16) / 116)^3 =
// 0.184, and 0.184 * 255 rounds to 47. Very dark values leave the cube for a straight line, where
// lightness 5 gives 5 / 903.3 * 255 = 1.4, hence 1. The word cases encode the same colour as
// Chromatic: 12850 / 257 = 50, 5120 / 256 = 20, and 0xE200 is -7680 as a signed word, which over
// 256 is -30. In the biased form 0x8000 is subtracted first, so 0x9400 also means 20. Colours
// outside the target range are clamped, as the red of SignedChromaMinimum shows.
INSTANTIATE_TEST_SUITE_P(
    Lab, ColourRows,
    ::testing::Values(
        TRowCase{"Black", M::CieLab, 8, M::Rgb, 8, kNone, kNone, {{0, 0, 0}}, TBytes(3), 1, {0, 0, 0}},
        TRowCase{"White", M::CieLab, 8, M::Rgb, 8, kNone, kNone, {{100, 0, 0}}, TBytes(3), 1, {255, 255, 255}},
        TRowCase{"MidGreyIsLinear", M::CieLab, 8, M::Rgb, 8, kNone, kNone, {{50, 0, 0}}, TBytes(3), 1, {47, 47, 47}},
        TRowCase{"LinearSegment", M::CieLab, 8, M::Rgb, 8, kNone, kNone, {{5, 0, 0}}, TBytes(3), 1, {1, 1, 1}},
        TRowCase{"Chromatic", M::CieLab, 8, M::Rgb, 8, kNone, kNone, {{50, 20, 226}}, TBytes(3), 1, {53, 40, 101}},
        TRowCase{"ChromaticIntoBgr", M::CieLab, 8, M::Bgr, 8, kNone, kNone, {{50, 20, 226}}, TBytes(3), 1,
                 {101, 40, 53}},
        TRowCase{"PlanarChromatic", M::CieLab, 8, M::Rgb, 8, kNone, kNone, {{50, 0}, {20, 0}, {226, 0}}, TBytes(6), 2,
                 {53, 40, 101, 0, 0, 0}},
        TRowCase{"FullRangeLightness", M::CieLab, 8, M::Rgb, 8, kFullRange, kNone, {{255, 0, 0}}, TBytes(3), 1,
                 {255, 255, 255}},
        TRowCase{"BiasedChromaZero", M::CieLab, 8, M::Rgb, 8, kBiased, kNone, {{50, 128, 128}}, TBytes(3), 1,
                 {47, 47, 47}},
        TRowCase{"SignedChromaMinimum", M::CieLab, 8, M::Rgb, 8, kNone, kNone, {{50, 0x80, 0}}, TBytes(3), 1,
                 {0, 84, 43}},
        TRowCase{"BgraKeepsAlpha", M::CieLab, 8, M::Bgra, 8, kNone, kNone, {{50, 0, 0}}, TBytes(4, kKept), 1,
                 {47, 47, 47, kKept}},
        TRowCase{"BytesToWords", M::CieLab, 8, M::Rgb, 16, kNone, kNone, {{50, 0, 0}}, TBytes(6), 1,
                 Words({47 * 257, 47 * 257, 47 * 257})},
        // 16-bit samples on the 8-bit scale: L* / 257, chroma as 8.8 fixed point.
        TRowCase{"SignedWords", M::CieLab, 16, M::Rgb, 8, kNone, kNone, {Words({12850, 5120, 0xE200})}, TBytes(3), 1,
                 {53, 40, 101}},
        TRowCase{"BiasedWords", M::CieLab, 16, M::Rgb, 8, kBiased, kNone, {Words({12850, 0x9400, 0x6200})}, TBytes(3),
                 1, {53, 40, 101}},
        TRowCase{"FullRangeWords", M::CieLab, 16, M::Rgb, 16, kBoth, kNone, {Words({65535, 0x8000, 0x8000})},
                 TBytes(6), 1, Words({65535, 65535, 65535})}),
    test::TCaseName{});

// The samples are luma, Cb and Cr. For 100, 200, 50 the chroma offsets are 72 and -78: red is 100
// - 109, clamped to 0, green is 131, and blue is 100 + 128 = 228. Words are reduced to bytes first
// (25700 / 257 = 100) and 16-bit targets are widened from the byte result, which is why the
// expected words are multiples of 257. PhotoYcc uses other zero points, 156 for Cb and 137 for Cr,
// so a grey there is 100, 156, 137.
INSTANTIATE_TEST_SUITE_P(
    LumaChroma, ColourRows,
    ::testing::Values(
        TRowCase{"YCbCrGrey", M::YCbCr, 8, M::Rgb, 8, kNone, kNone, {{100, 128, 128}}, TBytes(3), 1,
                 {100, 100, 100}},
        TRowCase{"YCbCrSaturatesRed", M::YCbCr, 8, M::Rgb, 8, kNone, kNone, {{100, 200, 50}}, TBytes(3), 1,
                 {0, 131, 228}},
        TRowCase{"YCbCrIntoBgr", M::YCbCr, 8, M::Bgr, 8, kNone, kNone, {{100, 200, 50}}, TBytes(3), 1,
                 {228, 131, 0}},
        TRowCase{"YCbCrPlanar", M::YCbCr, 8, M::Rgb, 8, kNone, kNone, {{100, 100}, {128, 200}, {128, 50}}, TBytes(6),
                 2, {100, 100, 100, 0, 131, 228}},
        TRowCase{"YCbCrWordsReduced", M::YCbCr, 16, M::Rgb, 8, kNone, kNone, {Words({25700, 51400, 12850})},
                 TBytes(3), 1, {0, 131, 228}},
        TRowCase{"YCbCrWordsToWords", M::YCbCr, 16, M::Rgb, 16, kNone, kNone, {Words({25700, 51400, 12850})},
                 TBytes(6), 1, Words({0, 131 * 257, 228 * 257})},
        TRowCase{"YCbCrBytesToWords", M::YCbCr, 8, M::Bgr, 16, kNone, kNone, {{100, 200, 50}}, TBytes(6), 1,
                 Words({228 * 257, 131 * 257, 0})},
        TRowCase{"YCbCrBgraKeepsAlpha", M::YCbCr, 8, M::Bgra, 8, kNone, kNone, {{100, 128, 128}}, TBytes(4, kKept), 1,
                 {100, 100, 100, kKept}},
        TRowCase{"PhotoYccGrey", M::PhotoYcc, 8, M::Rgb, 8, kNone, kNone, {{100, 156, 137}}, TBytes(3), 1,
                 {100, 100, 100}},
        TRowCase{"PhotoYccColour", M::PhotoYcc, 8, M::Rgb, 8, kNone, kNone, {{200, 100, 200}}, TBytes(3), 1,
                 {255, 174, 101}},
        TRowCase{"PhotoYccIntoBgra", M::PhotoYcc, 8, M::Bgra, 8, kNone, kNone, {{200, 100, 200}}, TBytes(4, kKept), 1,
                 {101, 174, 255, kKept}}),
    test::TCaseName{});

// Each entry is a chroma offset from 128 times its factor, rounded to the nearest integer. For
// red, 1.402 * -128 = -179.456 gives -179 at index 0, and 1.402 * 127 = 178.05 gives 178 at index
// 255. Green has negative entries at 255 because it falls as either chroma rises.
TEST(ChromaTables, DefaultWeightsGiveTheIntegerFactors) {
    TColorManager engine;
    engine.SetSourceColorModel(ColorModel::YCbCr);
    // Selection is what fills the tables. Here it runs without a row having been converted.
    engine.SelectConverter();
    // Stops the test if the tables were not built, since the lines below index up to 255.
    ASSERT_EQ(engine.RedFromCr().size(), 256u);
    EXPECT_EQ(engine.RedFromCr()[0], -179);
    EXPECT_EQ(engine.RedFromCr()[255], 178);
    EXPECT_EQ(engine.RedFromCr()[128], 0);
    EXPECT_EQ(engine.BlueFromCb()[0], -227);
    EXPECT_EQ(engine.BlueFromCb()[255], 225);
    EXPECT_EQ(engine.GreenFromCr()[255], -91);
    EXPECT_EQ(engine.GreenFromCb()[255], -44);
}

TEST(ChromaTables, BuiltForAnyTargetAndFromTheOffsetsOfTheModel) {
    TColorManager engine;
    test::Configure(engine, ColorModel::PhotoYcc, 8, ColorModel::Cmyk, 8);
    engine.SelectConverter();
    EXPECT_EQ(engine.RowConverterName(), "");
    ASSERT_EQ(engine.RedFromCr().size(), 256u);
    // The entry at a model's zero point must be 0, or greys would pick up a tint. For PhotoYcc
    // that is index 137 for Cr and 156 for Cb, not 128.
    EXPECT_EQ(engine.RedFromCr()[137], 0);
    EXPECT_EQ(engine.BlueFromCb()[156], 0);
}

TEST(ChromaTables, NewWeightsWaitForTheNextSelection) {
    TColorManager engine;
    test::Configure(engine, ColorModel::YCbCr, 8, ColorModel::Rgb, 8);
    const test::TBytes row{100, 200, 50};
    EXPECT_THAT(test::Convert(engine, {row}, TBytes(3), 1), ElementsAre(0, 131, 228));
    // Changing the weights alone does not rebuild the tables, so the next row still gives the old
    // colours.
    engine.ConfigureYCbCr({0.2125f, 0.7154f, 0.0721f}, 1, 1);
    EXPECT_THAT(test::Convert(engine, {row}, TBytes(3), 1), ElementsAre(0, 131, 228));
    // The target model ends where it began, but setting it makes the next conversion select again
    // and so build tables from the new weights.
    engine.SetTargetColorModel(ColorModel::Bgr);
    engine.SetTargetColorModel(ColorModel::Rgb);
    EXPECT_NE(test::Convert(engine, {row}, TBytes(3), 1), (TBytes{0, 131, 228}));
}

TEST(ChromaTables, AbsurdWeightsSaturateInsteadOfOverflowing) {
    // A zero green weight makes the green factors infinite (and NaN at zero chroma).
    TColorManager engine;
    // The weights are in red, green, blue order. Red keeps its normal factor of 2 * (1 - 0.299) =
    // 1.402, while the blue factor becomes about 2e30, far beyond the integer range.
    engine.ConfigureYCbCr({0.299f, 0.0f, -1e30f}, 1, 1);
    test::Configure(engine, ColorModel::YCbCr, 8, ColorModel::Rgb, 8);
    // In the first pixel red is 100 + 178, clamped to 255, and the huge negative blue offset ends
    // at 0. The second pixel has zero chroma, so its offsets must come out as 0, even where the
    // green product is NaN, to keep the grey at 100.
    EXPECT_THAT(test::Convert(engine, {{100, 0, 255, 100, 128, 128}}, TBytes(6), 2),
                ElementsAre(255, 0, 0, 100, 100, 100));
}

}  // namespace
}  // namespace velmora
