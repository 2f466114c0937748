/*
 * Checks the integer helpers that move colour samples between bit depths, and the gamma table that
 * a TColorManager builds. The first half calls free functions with hand-worked values: integer
 * rescaling truncates, while floating-point rounding sends ties to the even neighbour. The second
 * half sets sample depths on an engine, calls ConfigureGamma and reads the table back, in that
 * order because the table is built from the depths in force at that call.
 */
#include <gtest/gtest.h>

#include "color/ColorManager.h"
#include "color/SampleArithmetic.h"

namespace velmora {
namespace {

TEST(SampleArithmetic, SaturateByteClampsToTheByteRange) {
    EXPECT_EQ(SaturateByte(-1), 0);
    EXPECT_EQ(SaturateByte(-100000), 0);
    EXPECT_EQ(SaturateByte(256), 255);
    EXPECT_EQ(SaturateByte(77), 77);
    EXPECT_EQ(SaturateByte(255), 255);
}

// Each row is A * B div C. Widening 8 to 16 bits multiplies by 65535 / 255 = 257, so 1 becomes
// 257. Going back, 257 * 255 div 65535 is 1 but 256 * 255 = 65280 falls short and gives 0. The
// products do not fit 16 bits, so they need a wider type than the operands.
TEST(SampleArithmetic, MulDivWordRescalesWithTruncation) {
    const struct {
        std::uint16_t A, B, C, Expected;
    } cases[] = {
        {0, 65535, 255, 0},     {1, 65535, 255, 257},  {255, 65535, 255, 65535},  // 8 -> 16 bits
        {65535, 255, 65535, 255}, {65534, 255, 65535, 254}, {257, 255, 65535, 1}, {256, 255, 65535, 0},  // 16 -> 8
        {3, 255, 15, 51},       {15, 255, 15, 255},                                  // 4 -> 8
        {255, 1, 255, 1},       {254, 1, 255, 0},                                    // 8 -> 1
        {128, 128, 255, 64},                                                         // 16384 div 255
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MulDivWord(c.A, c.B, c.C), c.Expected) << c.A << " * " << c.B << " / " << c.C;
    }
}

TEST(SampleArithmetic, WordFunctionsSwapAndScale) {
    EXPECT_EQ(KeepWord(0x1234), 0x1234);
    EXPECT_EQ(SwapWord(0x1234), 0x3412);
    EXPECT_EQ(ScaleWord(0x1234), 0x12);  // 4660 * 255 div 65535 = 18
    // The swap comes first: 0x3412 is 13330, and 13330 div 257 = 51.
    EXPECT_EQ(SwapScaleWord(0x1234), 51);
    // 65280 div 257 is 254, whereas simply taking the high byte would give 255.
    EXPECT_EQ(ScaleWord(0xFF00), 254);
    EXPECT_EQ(WidenByte(128), 32896);
}

TEST(SampleArithmetic, ScaleWordIsTheTruncatingRescaleForEveryWord) {
    // The counter is wider than the word under test, as a 16-bit one would wrap at 0xFFFF and
    // never end the loop.
    for (std::uint32_t v = 0; v <= 0xFFFF; ++v) {
        const auto word = static_cast<std::uint16_t>(v);
        ASSERT_EQ(ScaleWord(word), MulDivWord(word, 255, 65535)) << v;
    }
}

TEST(SampleArithmetic, GammaFunctionsLookUpAfterScaling) {
    TGammaTable table{};
    for (int i = 0; i < 256; ++i) {
        // A descending table makes a looked-up value differ from its index, so a skipped lookup
        // shows.
        table[i] = static_cast<std::uint8_t>(255 - i);
    }
    EXPECT_EQ(GammaByte(table, 10), 245);
    EXPECT_EQ(KeepByte(10), 10);
    EXPECT_EQ(ScaleGammaWord(table, 0x1234), 255 - 0x12);
    EXPECT_EQ(SwapScaleGammaWord(table, 0x1234), 255 - 51);
}

TEST(SampleArithmetic, RoundingTiesGoToEven) {
    EXPECT_EQ(RoundEven(2.5), 2.0);
    EXPECT_EQ(RoundEven(3.5), 4.0);
    EXPECT_EQ(RoundEven(-2.5), -2.0);
    EXPECT_EQ(SaturateRound(254.5), 254);
    // The tie rounds to 256 first and is then limited to 255; 254.5 above goes down to its even
    // neighbour.
    EXPECT_EQ(SaturateRound(255.5), 255);
    EXPECT_EQ(SaturateRound(-0.4), 0);
    EXPECT_EQ(SaturateRound(1e300), 255);
}

const std::uint8_t kDefaultCurve[][2] = {{0, 0},     {1, 21},    {2, 28},    {127, 186},
                                         {128, 186}, {253, 254}, {254, 255}, {255, 255}};

TEST(GammaTable, FreshEngineHoldsTheDisplayCurve) {
    const TColorManager engine;
    EXPECT_EQ(engine.ImageGamma(), 1.0f);
    EXPECT_EQ(engine.ScreenGamma(), 2.2f);
    for (const auto& [index, value] : kDefaultCurve) {
        EXPECT_EQ(engine.GammaTable()[index], value) << "entry " << int{index};
    }
}

TEST(GammaTable, NonPositiveGammasFallBackToTheDefaults) {
    TColorManager engine;
    // Starts from the identity table, so the final comparison holds only if the fallback really
    // rebuilds the curve.
    engine.ConfigureGamma(1.0f, 1.0f);
    engine.ConfigureGamma(0.0f, -1.0f);
    EXPECT_EQ(engine.ImageGamma(), 1.0f);
    EXPECT_EQ(engine.ScreenGamma(), 2.2f);
    EXPECT_EQ(engine.GammaTable(), TColorManager().GammaTable());
}

TEST(GammaTable, UnitAndPngGammasGiveTheIdentity) {
    const struct {
        float Image, Screen;
    } cases[] = {{1.0f, 1.0f}, {0.45455f, 2.2f}};
    // 0.45455 * 2.2 is about 1.00001, close enough to one that each entry still rounds to its own
    // index.
    for (const auto& c : cases) {
        TColorManager engine;
        engine.ConfigureGamma(c.Image, c.Screen);
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(engine.GammaTable()[i], i) << "gammas " << c.Image << ", " << c.Screen << ", entry " << i;
        }
    }
}

TEST(GammaTable, FourBitDepthsFillOnlySixteenEntries) {
    TColorManager engine;
    engine.SetSourceSampleBits(4);
    engine.SetTargetSampleBits(4);
    engine.ConfigureGamma(1.0f, 2.2f);
    // Entry i is 15 * (i / 15)^(1 / 2.2), rounded: i = 1 gives about 4.38, hence 4.
    const std::uint8_t expected[] = {0, 4, 6, 7, 8, 9, 10, 11, 11, 12, 12, 13, 14, 14, 15, 15};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(engine.GammaTable()[i], expected[i]) << "entry " << i;
    }
    // Entries beyond the 4-bit range keep what the 8-bit curve put there.
    const TGammaTable defaults = TColorManager().GammaTable();
    for (int i = 16; i < 256; ++i) {
        ASSERT_EQ(engine.GammaTable()[i], defaults[i]) << "entry " << i;
    }
}

TEST(GammaTable, ByteSourceWithShallowTargetScalesToTheTargetRange) {
    TColorManager engine;
    engine.SetTargetSampleBits(4);
    engine.ConfigureGamma(1.0f, 2.2f);
    EXPECT_EQ(engine.GammaTable()[0], 0);
    EXPECT_EQ(engine.GammaTable()[1], 1);
    // The index still spans 0 to 255 while the result spans 0 to 15: 15 * (50 / 255)^(1 / 2.2) is
    // about 7.15.
    EXPECT_EQ(engine.GammaTable()[50], 7);
    EXPECT_EQ(engine.GammaTable()[128], 11);
    EXPECT_EQ(engine.GammaTable()[255], 15);
}

TEST(GammaTable, ShallowSourceWithDeepTargetStaysWithinTheTable) {
    // 2^12 - 1 entries would be needed; the engine builds the 8-bit curve.
    TColorManager engine;
    // Puts the identity in the table first, so that a call which left it untouched would fail the
    // comparison.
    engine.ConfigureGamma(1.0f, 1.0f);
    engine.SetSourceSampleBits(4);
    engine.SetTargetSampleBits(12);
    engine.ConfigureGamma(1.0f, 2.2f);
    EXPECT_EQ(engine.GammaTable(), TColorManager().GammaTable());
}

}  // namespace
}  // namespace velmora
