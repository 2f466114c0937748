// The shared suites' Photoshop and Paintshop Pro files against their
// manifests, and the Photoshop files against the kimageformats PNG
// references. Files whose outcome differs from the manifest, or whose
// picture differs from the reference by more than the stated tolerance, are
// listed with the reason.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "formats/SuiteSupport.h"
#include "formats/psd/Psd.h"
#include "formats/psp/Psp.h"

namespace velmora {
namespace {

struct TKnownDeviation {
    const char* Error;  // refused: the message; nullptr: loads, but the picture differs
    const char* Reason;
};

constexpr const char* kDepthRefused = "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.";

const std::map<std::string, TKnownDeviation> kPsdDeviations{
    {"oiio-images/psd/psd_rgb_32.psd", {kDepthRefused, "32-bit float samples stay refused by the colour engine"}},
    {"twelvemonkeys/psd/32bit5x5.psd", {kDepthRefused, "32-bit float samples stay refused by the colour engine"}},
    {"kimageformats/psd/laba_8bit.psd",
     {nullptr,
      "Lab becomes linear-light RGB with the engine's fixed matrix and white 1, 1, 1; the reference is sRGB "
      "(mid-tones differ by up to 76)"}},
};

TEST(PsdSuite, FilesGiveTheirManifestOutcome) {
    test::RunSuite("PSD", TPSDGraphic::Class, kPsdDeviations, [](const test::TManifestRow& row, const std::string& key,
                                                                 const test::TSuiteOutcome& outcome,
                                                                 test::TSuiteTally& tally) {
        // 2 covers the CMYK reference, which rounds its inversion differently.
        test::CheckManifestOutcome(kPsdDeviations, row, key, outcome, tally, 2);
    });
}

// Large documents (version 2) widen the section and row-count fields; the
// content test leaves them to no reader.
TEST(PsdSuite, LargeDocumentsAreNoImage) {
    const std::map<std::string, TKnownDeviation> none;
    test::RunSuite("PSB", TPSDGraphic::Class, none, [](const test::TManifestRow& row, const std::string&,
                                                       const test::TSuiteOutcome& outcome, test::TSuiteTally&) {
        EXPECT_EQ(row.Expected, "unsupported-by-design");
        EXPECT_EQ(outcome.Reader, nullptr);
        EXPECT_EQ(outcome.Error, test::kNotAnImage);
    });
}

// The one suite file has blocks between its layer's header chunks, which
// must be passed over to find the three deflated channels (all 255).
TEST(PspSuite, FilesGiveTheirManifestOutcome) {
    const std::map<std::string, TKnownDeviation> none;
    test::RunSuite("PSP", TPSPGraphic::Class, none, [](const test::TManifestRow& row, const std::string&,
                                                       const test::TSuiteOutcome& outcome, test::TSuiteTally&) {
        ASSERT_EQ(row.Expected, "valid");
        ASSERT_TRUE(outcome.Loaded()) << outcome.Error;
        EXPECT_EQ(std::to_string(outcome.Bitmap->Width()), row.Width);
        EXPECT_EQ(std::to_string(outcome.Bitmap->Height()), row.Height);
        for (int y = 0; y < outcome.Bitmap->Height(); ++y) {
            const auto pixels = outcome.Bitmap->Row(y).first(static_cast<std::size_t>(outcome.Bitmap->Width()) * 3);
            EXPECT_TRUE(std::ranges::all_of(pixels, [](std::uint8_t v) { return v == 255; })) << "row " << y;
        }
    });
}

}  // namespace
}  // namespace velmora
