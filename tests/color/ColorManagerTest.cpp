/*
 * Drives TColorManager through its setters and conversion calls and checks which converter it
 * picks, what it raises and which bytes it writes. Changing a model, depth or sample count marks
 * the engine as needing setup, and the next conversion selects a converter again. The tests
 * therefore configure an engine, convert a small row and read back the target, the name or the
 * error. The later ones walk rows under a repeating 8-bit column mask, with buffers that fit
 * exactly or are too short for the count.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "EngineHelpers.h"
#include "platform/Exceptions.h"

namespace velmora {
namespace {

using test::Configure;
using test::Convert;
using test::TBytes;
using test::Words;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Runs f and answers the message of the EColorConversionError it raises.
template <typename F>
std::string ColorErrorOf(F&& f) {
    // An exception of another type passes through and fails the test. The closing text lets
    // callers compare success and failure alike as strings.
    try {
        f();
    } catch (const EColorConversionError& e) {
        return e.Message();
    }
    return "(nothing raised)";
}

TEST(ColorManager, FreshEngineConvertsRgbBytesToBgr) {
    TColorManager engine;
    EXPECT_TRUE(engine.NeedsSetup());
    EXPECT_EQ(engine.SourceSampleBits(), 8);
    EXPECT_EQ(engine.TargetSampleBits(), 8);
    EXPECT_EQ(engine.SourceSampleCount(), 3);
    EXPECT_EQ(engine.TargetSampleCount(), 3);
    EXPECT_EQ(engine.SourceColorModel(), ColorModel::Rgb);
    EXPECT_EQ(engine.TargetColorModel(), ColorModel::Bgr);
    EXPECT_THAT(engine.LumaWeights(), ElementsAre(0.299f, 0.587f, 0.114f));
    EXPECT_EQ(engine.ChromaStepX(), 1);
    EXPECT_EQ(engine.ChromaStepY(), 1);
    EXPECT_TRUE(engine.RedFromCr().empty());
    EXPECT_THAT(Convert(engine, {{10, 20, 30}}, TBytes(3), 1), ElementsAre(30, 20, 10));
    EXPECT_FALSE(engine.NeedsSetup());
    EXPECT_EQ(engine.RowConverterName(), "TranslateRgbToBgr");
}

TEST(ColorManager, OnlyARealChangeMarksTheConfiguration) {
    TColorManager engine;
    // Selecting first clears the mark, so one found at the end comes from the calls below.
    // Repeating the current values does not set it, and neither do option flags, gamma or YCbCr
    // settings.
    engine.SelectConverter();
    engine.SetSourceSampleBits(8);
    engine.SetTargetSampleBits(8);
    engine.SetSourceSampleCount(3);
    engine.SetTargetSampleCount(3);
    engine.SetSourceColorModel(ColorModel::Rgb);
    engine.SetTargetColorModel(ColorModel::Bgr);
    engine.SourceFlags = {ConvertOption::ByteSwap};
    engine.ConfigureGamma(1.0f, 1.0f);
    engine.ConfigureYCbCr({0.3f}, 2, 1);
    EXPECT_FALSE(engine.NeedsSetup());

    // Each use changes one setting and puts it back. The mark must survive the restore: the engine
    // remembers that a setting changed and does not compare the final state with the one last
    // selected.
    const auto marks = [](auto change, auto restore) {
        TColorManager e;
        e.SelectConverter();
        change(e);
        restore(e);
        return e.NeedsSetup();
    };
    EXPECT_TRUE(marks([](auto& e) { e.SetSourceSampleBits(16); }, [](auto& e) { e.SetSourceSampleBits(8); }));
    EXPECT_TRUE(marks([](auto& e) { e.SetTargetSampleBits(4); }, [](auto& e) { e.SetTargetSampleBits(8); }));
    EXPECT_TRUE(marks([](auto& e) { e.SetSourceSampleCount(4); }, [](auto& e) { e.SetSourceSampleCount(3); }));
    EXPECT_TRUE(marks([](auto& e) { e.SetTargetSampleCount(1); }, [](auto& e) { e.SetTargetSampleCount(3); }));
    EXPECT_TRUE(marks([](auto& e) { e.SetSourceColorModel(ColorModel::Bgr); },
                      [](auto& e) { e.SetSourceColorModel(ColorModel::Rgb); }));
    EXPECT_TRUE(marks([](auto& e) { e.SetTargetColorModel(ColorModel::Rgb); },
                      [](auto& e) { e.SetTargetColorModel(ColorModel::Bgr); }));
}

TEST(ColorManager, SettersValidateBeforeStoring) {
    TColorManager engine;
    engine.SelectConverter();
    // Depths run from 1 to 16 and sample counts from 1 to 4, so 0, 17 and 5 sit just outside. A
    // rejected value must leave both the stored setting and the setup mark as they were, which the
    // checks after the loops confirm.
    for (const std::uint8_t bits : {0, 17, 255}) {
        EXPECT_EQ(ColorErrorOf([&] { engine.SetSourceSampleBits(bits); }), colormsg::InvalidBitDepth);
        EXPECT_EQ(ColorErrorOf([&] { engine.SetTargetSampleBits(bits); }), colormsg::InvalidBitDepth);
    }
    for (const std::uint8_t count : {0, 5}) {
        EXPECT_EQ(ColorErrorOf([&] { engine.SetSourceSampleCount(count); }), colormsg::InvalidSampleCount);
        EXPECT_EQ(ColorErrorOf([&] { engine.SetTargetSampleCount(count); }), colormsg::InvalidSampleCount);
    }
    EXPECT_EQ(engine.SourceSampleBits(), 8);
    EXPECT_EQ(engine.TargetSampleCount(), 3);
    EXPECT_FALSE(engine.NeedsSetup());

    // The test is the range, not the list in the message.
    for (const std::uint8_t bits : {1, 3, 5, 12, 16}) {
        engine.SetSourceSampleBits(bits);
        EXPECT_EQ(engine.SourceSampleBits(), bits);
    }
    engine.SetTargetSampleCount(2);
    EXPECT_EQ(engine.TargetSampleCount(), 2);
}

struct TSelectionCase {
    ColorModel Source;
    std::uint8_t SourceBits;
    ColorModel Target;
    std::uint8_t TargetBits;
    const char* Expected;  // converter name or error text
};

TEST(ColorManager, SelectionFollowsModelsAndDepths) {
    using M = ColorModel;
    // Between grey and indexed models the depths pick the converter, and some pairs have none,
    // such as grey from 4 to 16 bits. Between colour models the channel order picks it, and alpha
    // does not show in the name. A grey or indexed model paired with a colour one gives
    // IndexedMismatch, and so does a grey-alpha target.
    const TSelectionCase cases[] = {
        {M::Indexed, 16, M::Indexed, 16, "TranslateWordIndex"},
        {M::Indexed, 16, M::Indexed, 8, "TranslateWordToPacked"},
        {M::Indexed, 4, M::Indexed, 16, "TranslatePackedToWord"},
        {M::Indexed, 4, M::Gray, 8, "TranslatePacked"},
        {M::Gray, 1, M::Gray, 8, "TranslatePacked"},
        {M::Gray, 12, M::Gray, 8, "TranslatePacked"},
        {M::Gray, 16, M::Gray, 8, "TranslateGrayWide"},
        {M::Gray, 8, M::Gray, 16, "TranslateGrayWide"},
        {M::Gray, 12, M::Gray, 16, "TranslateGrayWide"},
        {M::Gray, 4, M::Gray, 16, colormsg::NoConverter},
        {M::GrayAlpha, 8, M::Gray, 8, "TranslateGrayWide"},
        {M::GrayAlpha, 16, M::Indexed, 8, "TranslateGrayWide"},
        {M::GrayAlpha, 4, M::Gray, 8, colormsg::NoConverter},
        {M::Rgb, 8, M::Rgba, 8, "TranslateRgbToRgb"},
        {M::Rgba, 16, M::Bgra, 8, "TranslateRgbToBgr"},
        {M::Bgr, 8, M::Rgb, 8, "TranslateBgrToRgb"},
        {M::Bgra, 8, M::Bgr, 16, "TranslateBgrToBgr"},
        {M::Rgb, 5, M::Bgr, 8, "TranslateRgbToBgr"},  // depths not examined here
        {M::Cmyk, 8, M::Rgb, 8, "TranslateCmykToRgb"},
        {M::Cmyk, 8, M::Bgra, 8, "TranslateCmykToBgr"},
        {M::CieLab, 8, M::Rgba, 8, "TranslateLabToRgb"},
        {M::CieLab, 8, M::Bgr, 8, "TranslateLabToBgr"},
        {M::YCbCr, 8, M::Rgb, 8, "TranslateYCbCrToRgb"},
        {M::YCbCr, 8, M::Bgr, 8, "TranslateYCbCrToBgr"},
        {M::PhotoYcc, 8, M::Rgba, 8, "TranslatePhotoYccToRgb"},
        {M::PhotoYcc, 8, M::Bgra, 8, "TranslatePhotoYccToBgr"},
        {M::Cmy, 8, M::Bgr, 8, colormsg::NoConverter},
        {M::Unknown, 8, M::Bgr, 8, colormsg::NoConverter},
        {static_cast<M>(13), 8, M::Bgr, 8, colormsg::NoConverter},
        {M::Rgb, 8, M::Cmyk, 8, colormsg::NoConverter},
        {M::Gray, 8, M::Bgr, 8, colormsg::IndexedMismatch},
        {M::Rgb, 8, M::Gray, 8, colormsg::IndexedMismatch},
        {M::Rgb, 8, M::Indexed, 8, colormsg::IndexedMismatch},
        {M::GrayAlpha, 8, M::GrayAlpha, 8, colormsg::IndexedMismatch},
    };
    for (const auto& c : cases) {
        TColorManager engine;
        Configure(engine, c.Source, c.SourceBits, c.Target, c.TargetBits);
        // Eight bytes hold a pixel of four 16-bit samples, the widest in the table, so no case
        // runs short of room.
        const std::string error = ColorErrorOf([&] { Convert(engine, {TBytes(8)}, TBytes(8), 1); });
        const std::string got = error == "(nothing raised)" ? std::string(engine.RowConverterName()) : error;
        EXPECT_EQ(got, c.Expected) << "source " << int(c.Source) << "/" << int(c.SourceBits) << " target "
                                   << int(c.Target) << "/" << int(c.TargetBits);
    }
}

TEST(ColorManager, IndexedMismatchRaisesUntilTheConfigurationChanges) {
    TColorManager engine;
    Configure(engine, ColorModel::Gray, 8, ColorModel::Bgr, 8);
    engine.SourceFlags = {ConvertOption::ByteSwap};
    // The failed selection leaves NeedsSetup true and the name empty, so the next row selects
    // again and raises again. Repeating the row shows that the error does not wear off.
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(ColorErrorOf([&] { Convert(engine, {TBytes(3)}, TBytes(3), 1); }), colormsg::IndexedMismatch);
        EXPECT_TRUE(engine.NeedsSetup());
        EXPECT_EQ(engine.RowConverterName(), "");
    }
    // The failed selection left the option sets alone.
    EXPECT_EQ(engine.SourceFlags, TConvertOptions{ConvertOption::ByteSwap});
    // The new target model makes the pair valid, and the same engine recovers. The byte 7 arrives
    // unchanged, as ByteSwap has no effect on 8-bit samples.
    engine.SetTargetColorModel(ColorModel::Gray);
    EXPECT_THAT(Convert(engine, {{7}}, TBytes(1), 1), ElementsAre(7));
}

TEST(ColorManager, MissingConverterRaisesOnEveryRow) {
    TColorManager engine;
    Configure(engine, ColorModel::Cmy, 8, ColorModel::Bgr, 8);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(ColorErrorOf([&] { Convert(engine, {TBytes(3)}, TBytes(3), 1); }), colormsg::NoConverter);
    }
    // Unlike a mismatch, this selection counts as done: the mark is cleared although there is no
    // converter, and the error comes from each attempt to convert a row.
    EXPECT_FALSE(engine.NeedsSetup());
}

TEST(ColorManager, SelectionDerivesWithAlphaFromTheModels) {
    TColorManager engine;
    Configure(engine, ColorModel::Rgba, 8, ColorModel::Bgr, 8);
    engine.SourceFlags = {};
    engine.TargetFlags = {ConvertOption::WithAlpha, ConvertOption::WithGamma};
    // WithAlpha is set for the Rgba source and removed from the Bgr target, whatever the caller
    // stored there. WithGamma does not follow from the models and stays.
    engine.SelectConverter();
    EXPECT_EQ(engine.SourceFlags, TConvertOptions{ConvertOption::WithAlpha});
    EXPECT_EQ(engine.TargetFlags, TConvertOptions{ConvertOption::WithGamma});
}

TEST(ColorManager, PixelFormatFollowsDepthAndSampleCount) {
    // Depths fall into bands that depend on the sample count. With one sample, 2 to 4 bits share
    // pf4bit; with three, 5 bits still give pf15bit and 6 already pf24bit; with four, 7 is
    // pfCustom and 8 gives pf32bit. Samples of 16 bits get the same format as those of 8.
    const struct {
        std::uint8_t Samples, Bits;
        TPixelFormat Expected;
    } cases[] = {
        {1, 1, TPixelFormat::pf1bit},   {1, 2, TPixelFormat::pf4bit},   {1, 3, TPixelFormat::pf4bit},
        {1, 4, TPixelFormat::pf4bit},   {1, 5, TPixelFormat::pfCustom}, {1, 7, TPixelFormat::pfCustom},
        {1, 8, TPixelFormat::pf8bit},   {1, 16, TPixelFormat::pf8bit},  {3, 1, TPixelFormat::pf15bit},
        {3, 5, TPixelFormat::pf15bit},  {3, 6, TPixelFormat::pf24bit},  {3, 8, TPixelFormat::pf24bit},
        {3, 16, TPixelFormat::pf24bit}, {4, 7, TPixelFormat::pfCustom}, {4, 8, TPixelFormat::pf32bit},
        {4, 16, TPixelFormat::pf32bit}, {2, 8, TPixelFormat::pfCustom}, {2, 1, TPixelFormat::pfCustom},
    };
    for (const auto& c : cases) {
        TColorManager engine;
        engine.SetSourceSampleCount(c.Samples);
        engine.SetSourceSampleBits(c.Bits);
        EXPECT_EQ(engine.PixelFormatFor(ConversionSide::SourceSide), c.Expected)
            << int{c.Samples} << " x " << int{c.Bits};
        // The target side answers from the target fields.
        EXPECT_EQ(engine.PixelFormatFor(ConversionSide::TargetSide), TPixelFormat::pf24bit);
        engine.SetTargetSampleCount(c.Samples);
        engine.SetTargetSampleBits(c.Bits);
        EXPECT_EQ(engine.PixelFormatFor(static_cast<ConversionSide>(7)), c.Expected);
    }
}

TEST(ColorManager, YCbCrConfigurationValidatesTheSteps) {
    // A step may be 1, 2 or 4, and the vertical one may not exceed the horizontal one. So 2, 4
    // fails on the relation though both values are allowed, while 8, 8 fails on the values
    // themselves.
    const struct {
        std::uint8_t X, Y;
        const char* Error;  // nullptr: accepted
    } cases[] = {
        {2, 2, nullptr}, {4, 1, nullptr}, {1, 1, nullptr}, {4, 4, nullptr},
        {1, 2, colormsg::VerticalSubsampling}, {2, 4, colormsg::VerticalSubsampling},
        {3, 1, colormsg::InvalidSubsampling}, {2, 0, colormsg::InvalidSubsampling}, {8, 8, colormsg::InvalidSubsampling},
    };
    for (const auto& c : cases) {
        TColorManager engine;
        const std::string error = ColorErrorOf([&] { engine.ConfigureYCbCr({0.5f, 0.25f}, c.X, c.Y); });
        // The weights are stored before the steps are checked.
        EXPECT_THAT(engine.LumaWeights(), ElementsAre(0.5f, 0.25f, 0.114f));
        if (c.Error == nullptr) {
            EXPECT_EQ(error, "(nothing raised)");
            EXPECT_EQ(engine.ChromaStepX(), c.X);
            EXPECT_EQ(engine.ChromaStepY(), c.Y);
        } else {
            EXPECT_EQ(error, c.Error) << int{c.X} << ", " << int{c.Y};
            // A refused pair is not stored in part: with 2, 0 the horizontal step is valid by
            // itself, yet it stays at 1.
            EXPECT_EQ(engine.ChromaStepX(), 1);
            EXPECT_EQ(engine.ChromaStepY(), 1);
        }
    }
    TColorManager engine;
    // A list shorter than three overwrites just the weights it has, and an empty one changes
    // nothing, so the last check still finds 0.2125.
    engine.ConfigureYCbCr({0.2125f}, 1, 1);
    EXPECT_THAT(engine.LumaWeights(), ElementsAre(0.2125f, 0.587f, 0.114f));
    engine.ConfigureYCbCr(std::span<const float>(), 1, 1);
    EXPECT_THAT(engine.LumaWeights(), ElementsAre(0.2125f, 0.587f, 0.114f));
}

// The row walk, on converters of three families: grey bytes (packed path with
// a mask), RGB bytes and 16-bit indices. Unselected pixels keep 0xEE bytes.
TEST(RowWalk, MaskSelectsColumnsAndConsumesConsecutiveSourcePixels) {
    // 19 columns are two full turns of the 8-bit mask and three more, so both the repeat and a
    // partial last turn are covered.
    constexpr std::uint32_t count = 19;
    for (const std::uint8_t mask : {0x80, 0x55, 0xAA, 0x00, 0xFF, 0x13}) {
        TBytes expectedGray(count, 0xEE);
        TBytes expectedBgr(3 * count, 0xEE);
        TBytes expectedWords(2 * count, 0xEE);
        std::uint8_t next = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            // The top mask bit is the leftmost column, and the source advances only on selected
            // columns. With 0x55 the first source pixel lands in column 1 and the second in column
            // 3, and 9 source pixels serve the whole row.
            if ((mask & (0x80 >> (i % 8))) != 0) {
                ++next;
                expectedGray[i] = next;
                expectedBgr[3 * i] = static_cast<std::uint8_t>(3 * next);
                expectedBgr[3 * i + 1] = static_cast<std::uint8_t>(2 * next);
                expectedBgr[3 * i + 2] = next;
                expectedWords[2 * i] = next;
                expectedWords[2 * i + 1] = static_cast<std::uint8_t>(100 + next);
            }
        }
        TBytes gray;
        TBytes rgb;
        TBytes words;
        // RGB source pixel k is k, 2k, 3k, so its BGR form is 3k, 2k, k, and a skipped or swapped
        // pixel gives other bytes. The sources hold just the pixels the mask selects; reading one
        // per column would run past their end.
        for (std::uint8_t k = 1; k <= next; ++k) {
            gray.push_back(k);
            rgb.insert(rgb.end(), {k, static_cast<std::uint8_t>(2 * k), static_cast<std::uint8_t>(3 * k)});
            words.insert(words.end(), {k, static_cast<std::uint8_t>(100 + k)});
        }
        TColorManager engine;
        EXPECT_EQ(Convert(engine, {rgb}, TBytes(3 * count, 0xEE), count, mask), expectedBgr) << "mask " << int{mask};
        Configure(engine, ColorModel::Gray, 8, ColorModel::Gray, 8);
        EXPECT_EQ(Convert(engine, {gray}, TBytes(count, 0xEE), count, mask), expectedGray) << "mask " << int{mask};
        Configure(engine, ColorModel::Indexed, 16, ColorModel::Indexed, 16);
        EXPECT_EQ(Convert(engine, {words}, TBytes(2 * count, 0xEE), count, mask), expectedWords)
            << "mask " << int{mask};
    }
}

TEST(RowWalk, CountZeroTouchesNothing) {
    TColorManager engine;
    EXPECT_THAT(Convert(engine, {{1, 2, 3}}, {9, 9, 9}, 0), ElementsAre(9, 9, 9));
    // Even with no buffers at all.
    EXPECT_THAT(Convert(engine, {TBytes{}}, TBytes{}, 0), ElementsAre());
    EXPECT_THAT(Convert(engine, {}, TBytes{}, 0), ElementsAre());
}

TEST(RowWalk, InitializerListCallsReachTheSameConverter) {
    TColorManager engine;
    const TBytes red{1, 2};
    const TBytes green{3, 4};
    const TBytes blue{5, 6};
    TBytes target(6);
    // The three planes hold one channel each. Pixel 0 takes 1, 3 and 5 from them and is written
    // interleaved in BGR order as 5, 3, 1.
    engine.TranslateRow({red, green, blue}, target, 2);
    EXPECT_THAT(target, ElementsAre(5, 3, 1, 6, 4, 2));
}

// A row whose count overruns a buffer. Checked builds stop the caller; other
// builds convert what fits and leave everything else alone.
struct TOverrunCase {
    // Also becomes part of the test's name when the suite is instantiated, so it must be unique
    // and made of letters, digits or underscores.
    const char* What;
    ColorModel Source;
    std::uint8_t SourceBits;
    ColorModel Target;
    std::uint8_t TargetBits;
    std::vector<TBytes> Planes;
    TBytes Target0;
    std::uint32_t Count;
    std::uint8_t Mask;
    TBytes Clipped;  // what the target holds after the clipped row
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TOverrunCase; without it a failure would print the object's raw bytes.
void PrintTo(const TOverrunCase& c, std::ostream* os) { *os << c.What; }

class RowExtent : public ::testing::TestWithParam<TOverrunCase> {};

TEST_P(RowExtent, CountBeyondABufferEndsTheRow) {
    const TOverrunCase& c = GetParam();
    TColorManager engine;
    Configure(engine, c.Source, c.SourceBits, c.Target, c.TargetBits);
#ifdef VELMORA_CHECKED_BUILD
    // The row runs in a child process that must die with this text, so there is no clipped target
    // to compare in such a build.
    EXPECT_DEATH(Convert(engine, c.Planes, c.Target0, c.Count, c.Mask), "colour engine caller bug: Translate");
#else
    EXPECT_EQ(Convert(engine, c.Planes, c.Target0, c.Count, c.Mask), c.Clipped);
#endif
}

using M = ColorModel;
// Clipping works in whole pixels, and the buffer that runs out first sets the limit. ShortSource
// has 7 bytes, enough for two RGB pixels. ShortTarget has room for one 4-byte pixel, whose alpha
// byte stays 0xEE since the source has none. ShortPackedTarget fits two 4-bit samples, 255 and 0,
// as 0xF0. In ShortCmykPlane the one-byte plane limits the row to one pixel, while a missing plane
// leaves none. In ShortWideTarget 11 bytes hold one 6-byte pixel, and each 100 widens to two bytes
// of 100.
INSTANTIATE_TEST_SUITE_P(
    Clipping, RowExtent,
    ::testing::Values(
        TOverrunCase{"ShortSource", M::Rgb, 8, M::Bgr, 8, {{1, 2, 3, 4, 5, 6, 7}}, TBytes(12, 0xEE), 4, 0xFF,
                     {3, 2, 1, 6, 5, 4, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        TOverrunCase{"ShortTarget", M::Rgb, 8, M::Bgra, 8, {{1, 2, 3, 4, 5, 6, 7, 8, 9}}, TBytes(7, 0xEE), 3, 0xFF,
                     {3, 2, 1, 0xEE, 0xEE, 0xEE, 0xEE}},
        TOverrunCase{"ShortSourceMasked", M::Gray, 8, M::Gray, 8, {{1, 2}}, TBytes(8, 0xEE), 8, 0x55,
                     {0xEE, 1, 0xEE, 2, 0xEE, 0xEE, 0xEE, 0xEE}},
        TOverrunCase{"ShortPackedTarget", M::Gray, 8, M::Gray, 4, {{255, 0, 255}}, {0x00}, 3, 0xFF, {0xF0}},
        TOverrunCase{"ShortPackedCopy", M::Indexed, 4, M::Indexed, 4, {{0x12, 0x34}}, {0xEE}, 4, 0xFF, {0x12}},
        TOverrunCase{"OddWordSource", M::Indexed, 16, M::Indexed, 16, {{1, 2, 3}}, TBytes(4, 0xEE), 2, 0xFF,
                     {1, 2, 0xEE, 0xEE}},
        TOverrunCase{"MissingPlane", M::Rgb, 8, M::Bgr, 8, {{1, 2}, {3, 4}}, TBytes(6, 0xEE), 2, 0xFF,
                     TBytes(6, 0xEE)},
        TOverrunCase{"MissingAlphaPlane", M::Rgba, 8, M::Bgra, 8, {{1}, {2}, {3}}, TBytes(4, 0xEE), 1, 0xFF,
                     TBytes(4, 0xEE)},
        TOverrunCase{"ShortCmykPlane", M::Cmyk, 8, M::Rgb, 8, {{0, 0}, {0, 0}, {0, 0}, {0}}, TBytes(6, 0xEE), 2,
                     0xFF, {255, 255, 255, 0xEE, 0xEE, 0xEE}},
        TOverrunCase{"ShortWideTarget", M::YCbCr, 8, M::Rgb, 16, {{100, 128, 128, 100, 128, 128}}, TBytes(11, 0xEE),
                     2, 0xFF, {100, 100, 100, 100, 100, 100, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}}),
    [](const auto& info) { return std::string(info.param.What); });

TEST(RowExtent, ExactBuffersAreEnoughForEveryMask) {
    // The source holds exactly the selected pixels: no caller bug, no clipping.
    for (const std::uint8_t mask : {0x80, 0x01, 0x55, 0xC3}) {
        // With 13 columns the second turn of the mask is cut after five: 0x01 selects column 7 but
        // never reaches 15, giving 1 pixel, and 0x55 gives 6.
        constexpr std::uint32_t count = 13;
        std::size_t selected = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            selected += (mask & (0x80 >> (i % 8))) != 0 ? 1 : 0;
        }
        TColorManager engine;
        Configure(engine, ColorModel::Gray, 8, ColorModel::Gray, 8);
        const TBytes target = Convert(engine, {TBytes(selected, 7)}, TBytes(count, 0), count, mask);
        // The target starts at 0, so the 7s are the pixels written; fewer than selected would mean
        // that an exact source was clipped.
        EXPECT_EQ(static_cast<std::size_t>(std::count(target.begin(), target.end(), 7)), selected);
    }
}

}  // namespace
}  // namespace velmora
