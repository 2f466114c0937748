// Profiles through lcms2: what a profile is, profiles built from signalled
// colours, and the conversion to sRGB.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "color/IccProfile.h"
#include "platform/Exceptions.h"

namespace velmora {
namespace {

// The numbers are x, y pairs for red, green, blue and the white point, followed by the transfer
// code and the profile's name.
const TSignalledColour kDisplayP3{0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290, 13, "Display P3"};
const TSignalledColour kSrgb{0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290, 13, "sRGB built"};

// Takes whole pixels, three bytes each in blue, green, red order, and builds a bitmap one row
// high. Six bytes make a width of 2.
std::unique_ptr<TBitmap> Row(std::initializer_list<std::uint8_t> bgr) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(TPixelFormat::pf24bit);
    bitmap->SetSize(static_cast<int>(bgr.size() / 3), 1);
    std::copy(bgr.begin(), bgr.end(), bitmap->Row(0).begin());
    return bitmap;
}

TEST(IccProfile, BuildsProfilesForKnownTransfersOnly) {
    const std::vector<std::uint8_t> p3 = BuildProfile(kDisplayP3);
    ASSERT_FALSE(p3.empty());
    // Reading the built profile back shows that the name given in the colour ends up as its
    // description.
    const TProfileFacts facts = InspectProfile(p3);
    EXPECT_EQ(facts.Space, TProfileSpace::Rgb);
    EXPECT_EQ(facts.Description, "Display P3");
    for (const int transfer : {1, 4, 5, 6, 8, 13, 14, 15}) {
        // A new copy per round keeps the primaries fixed, so the transfer code alone decides the
        // outcome.
        TSignalledColour colour = kDisplayP3;
        colour.Transfer = transfer;
        EXPECT_FALSE(BuildProfile(colour).empty()) << transfer;
    }
    // PQ and HLG need tone mapping, not a curve; 0 and 2 say nothing.
    for (const int transfer : {0, 2, 16, 18}) {
        TSignalledColour colour = kDisplayP3;
        colour.Transfer = transfer;
        EXPECT_TRUE(BuildProfile(colour).empty()) << transfer;
    }
}

TEST(IccProfile, UnreadableProfilesSayWhy) {
    // The inputs are no bytes, 200 bytes of one repeated value, and 7 bytes, which is shorter than
    // an ICC header.
    for (const std::vector<std::uint8_t>& bytes :
         {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(200, 0x41), std::vector<std::uint8_t>(7, 0)}) {
        const TProfileFacts facts = InspectProfile(bytes);
        EXPECT_EQ(facts.Space, TProfileSpace::Unreadable);
        EXPECT_FALSE(facts.Problem.empty());
    }
    // A good profile cut short is no profile either.
    std::vector<std::uint8_t> cut = BuildProfile(kDisplayP3);
    cut.resize(cut.size() / 2);
    EXPECT_EQ(InspectProfile(cut).Space, TProfileSpace::Unreadable);
}

TEST(IccProfile, ConvertsRowsToSrgbInBlueGreenRedOrder) {
    // An sRGB-like profile leaves colours where they are.
    const auto same = Row({10, 120, 240, 200, 100, 30});
    ConvertToSrgb(*same, BuildProfile(kSrgb));
    const std::vector<int> expected{10, 120, 240, 200, 100, 30};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The tolerance of 2 leaves room for rounding on the way through the profile's curves and
        // matrix.
        EXPECT_NEAR(same->Row(0)[i], expected[i], 2) << i;
    }
    // P3's pure red and green lie outside sRGB: they become sRGB's own.
    const auto wide = Row({0, 0, 255, 0, 255, 0});
    ConvertToSrgb(*wide, BuildProfile(kDisplayP3));
    // Indices 0 to 2 are the red pixel and 3 to 5 the green one. Index 2 is therefore the first
    // pixel's red, 1 its green, 4 the second pixel's green and 5 its red.
    EXPECT_EQ(wide->Row(0)[2], 255);
    EXPECT_LE(wide->Row(0)[1], 10);
    EXPECT_GE(wide->Row(0)[4], 240);
    EXPECT_LE(wide->Row(0)[5], 10);
}

TEST(IccProfile, AProfileThatCannotConvertLeavesThePixels) {
    const auto bitmap = Row({1, 2, 3, 4, 5, 6});
    // The exception is caught by hand because its text is checked as well. If nothing is thrown,
    // FAIL ends the test before the pixels are compared.
    try {
        ConvertToSrgb(*bitmap, std::vector<std::uint8_t>(100, 7));
        FAIL() << "a broken profile converted";
    } catch (const EColorConversionError& e) {
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(std::string(e.what()).rfind("Colour profile: ", 0), 0u) << e.what();
    }
    // The failure must come before a pixel is written, since the caller keeps using the bitmap.
    EXPECT_EQ((std::vector<std::uint8_t>(bitmap->Row(0).begin(), bitmap->Row(0).end())),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace velmora
