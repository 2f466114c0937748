// The shared suites' SGI, Photo-CD and RLA files against their manifest:
// valid files load at their size and match their reference where there is
// one, damaged files are refused with the error listed here. Files stored
// several ways (8 and 16 bits, verbatim and run-length) must show the same
// picture as their 8-bit or verbatim sibling.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "formats/pcd/Pcd.h"
#include "formats/rla/Rla.h"
#include "formats/sgi/Sgi.h"
#include "formats/SuiteSupport.h"

namespace velmora {
namespace {

using test::kNotAnImage;

// Three tests, one per format, hand RunFormat a manifest format name and the reader class expected
// to claim its files. RunFormat narrows kRefusals to that format and calls test::RunSuite, which
// loads each manifest row and passes the outcome to the lambda. There a row not marked valid must
// fail with the exact text listed in kRefusals, while a valid one is checked for size, then
// against its PNG reference, then against its entry in kSiblings. The sibling is loaded afresh and
// turned into an opaque reference by AsReference, so both comparisons go through test::Compare.
constexpr const char* kSgiInvalid = "Cannot load image. Invalid or unexpected sgi, bw or rgb(a) image format.";

// Why each damaged file is refused, and with what.
struct TRefusal {
    // The manifest format the file is listed under, which need not be that of the reader refusing
    // it: crash1.rla stands under RLA but fails with the TIFF reader's message.
    const char* Format;
    const char* Error;
    // Shown only when the error text does not match.
    const char* Reason;
};

const std::map<std::string, TRefusal> kRefusals{
    {"pillow/sgi/crash-465703f71a0f0094873a3e0e82c9f798161171b8.sgi", {"SGI", kSgiInvalid, "rows outside the file"}},
    {"pillow/sgi/crash-64834657ee604b8797bf99eac6a194c124a9a8ba.sgi", {"SGI", kSgiInvalid, "rows outside the file"}},
    {"pillow/sgi/crash-6b7f2244da6d0ae297ee0754a424213444e92778.sgi", {"SGI", kSgiInvalid, "rows outside the file"}},
    {"pillow/sgi/crash-754d9c7ec485ffb76a90eeaab191ef69a2a3a3cd.sgi", {"SGI", kSgiInvalid, "rows outside the file"}},
    {"pillow/sgi/crash-abcf1c97b8fe42a6c68f1fb0b978530c98d57ced.sgi", {"SGI", kSgiInvalid, "rows outside the file"}},
    {"pillow/sgi/crash-b82e64d4f3f76d7465b6af535283029eda211259.sgi", {"SGI", kSgiInvalid, "rows outside the file"}},
    {"pillow/sgi/crash-c1b2595b8b0b92cc5f38b6635e98e3a119ade807.sgi", {"SGI", kSgiInvalid, "rows outside the file"}},
    {"pillow/sgi/crash-db8bfa78b19721225425530c5946217720d7df4e.sgi", {"SGI", kSgiInvalid, "rows outside the file"}},
    {"pillow/sgi/ossfuzz-5730089102868480.sgi", {"SGI", kSgiInvalid, "rows outside the file"}},
    {"exiftool/PhotoCD.pcd", {"PCD", kNotAnImage, "4116 bytes: too short for the content test, which wants more than 6144"}},
    {"oiio-images/rla/crash1.rla",
     {"RLA", "Cannot load image. Invalid or unexpected TIF/TIFF image format.",
      "a damaged TIFF file, not an RLA one: the TIFF reader claims and refuses it"}},
    {"oiio-images/rla/crash2.rla", {"RLA", kNotAnImage, "revision 0: the content test refuses it"}},
};

// Files that must show their sibling's picture, within a tolerance per channel.
struct TSibling {
    const char* File;
    const char* Sibling;
    // 0 demands equal pixels; 1 absorbs the scaling loss, as for v = 200, where 51200 div 257
    // gives 199.
    int Tolerance;
};

// An entry takes effect when its File comes up as a valid row of the format being run; the sibling
// is loaded by path and needs no row of its own.
const TSibling kSiblings[] = {
    {"pillow/sgi/hopper.sgi", "pillow/sgi/hopper.rgb", 0},
    // Two-byte samples holding v * 256 scale to v - 1 for most v (v * 256 div 257).
    {"pillow/sgi/hopper16.rgb", "pillow/sgi/hopper.rgb", 1},
    {"pillow/sgi/tv16.sgi", "pillow/sgi/tv.rgb", 1},
    {"oiio-images/rla/ginsu_a_nc10.rla", "oiio-images/rla/ginsu_a_nc8.rla", 1},
    {"oiio-images/rla/ginsu_a_nc16.rla", "oiio-images/rla/ginsu_a_nc8.rla", 1},
    {"oiio-images/rla/ginsu_rgb_nc10.rla", "oiio-images/rla/ginsu_rgb_nc8.rla", 1},
    {"oiio-images/rla/ginsu_rgb_nc16.rla", "oiio-images/rla/ginsu_rgb_nc8.rla", 1},
    {"oiio-images/rla/ginsu_rgba_nc10.rla", "oiio-images/rla/ginsu_rgba_nc8.rla", 1},
    {"oiio-images/rla/ginsu_rgba_nc16.rla", "oiio-images/rla/ginsu_rgba_nc8.rla", 1},
    {"oiio-images/rla/imgmake_rgba_nc10.rla", "oiio-images/rla/imgmake_rgba_nc8.rla", 1},
    {"oiio-images/rla/imgmake_rgba_nc16.rla", "oiio-images/rla/imgmake_rgba_nc8.rla", 1},
};

// The surface as an opaque RGBA reference.
test::TRgbaImage AsReference(const TBitmap& bitmap) {
    test::TRgbaImage image{static_cast<std::uint32_t>(bitmap.Width()), static_cast<std::uint32_t>(bitmap.Height()), {}};
    for (int y = 0; y < bitmap.Height(); ++y) {
        const auto row = bitmap.Row(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            const std::uint8_t* bgr = &row[3 * static_cast<std::size_t>(x)];
            // Surface rows hold blue, green, red. Alpha must be 255, because Compare skips
            // reference pixels with another alpha and would then compare nothing.
            image.Pixels.insert(image.Pixels.end(), {bgr[2], bgr[1], bgr[0], 255});
        }
    }
    return image;
}

void RunFormat(const char* format, const TGraphicClass& readerClass) {
    std::map<std::string, TRefusal> listed;
    for (const auto& [key, refusal] : kRefusals) {
        // A string_view compares the characters; two plain char pointers would compare addresses.
        if (refusal.Format == std::string_view(format)) {
            listed.emplace(key, refusal);
        }
    }
    // RunSuite expects each listed key among this format's rows, so passing the whole of kRefusals
    // would fail here. An ASSERT inside the lambda leaves only the lambda, and the run goes on
    // with the next row.
    test::RunSuite(format, readerClass, listed, [&](const test::TManifestRow& row,
                                                                                const std::string& key,
                                                                                const test::TSuiteOutcome& outcome,
                                                                                test::TSuiteTally& tally) {
        if (row.Expected != "valid") {
            ASSERT_FALSE(outcome.Loaded());
            const auto refusal = kRefusals.find(key);
            ASSERT_NE(refusal, kRefusals.end()) << "refused with \"" << outcome.Error << "\" but not listed";
            EXPECT_EQ(outcome.Error, refusal->second.Error) << refusal->second.Reason;
            return;
        }
        ASSERT_TRUE(outcome.Loaded()) << outcome.Error;
        EXPECT_EQ(std::to_string(outcome.Bitmap->Width()), row.Width);
        EXPECT_EQ(std::to_string(outcome.Bitmap->Height()), row.Height);
        // Without a reference only the size is checked here; a reference that cannot be read is
        // noted by PngReference and is not a failure.
        if (!row.Reference.empty()) {
            const auto reference = tally.PngReference(row.Reference, key);
            if (reference) {
                ++tally.Compared;
                const test::TComparison result = test::Compare(*outcome.Bitmap, *reference, 0, 0);
                EXPECT_EQ(result.Different, 0u) << "max delta " << result.MaxDelta;
                // A reference with no opaque pixel would otherwise pass with zero differences out
                // of zero compared.
                EXPECT_GT(result.Compared, 0u);
            }
        }
        for (const TSibling& s : kSiblings) {
            if (key != s.File) {
                continue;
            }
            const test::TSuiteOutcome sibling = test::LoadLikeThePipeline(test::SharedTestSuites() / s.Sibling);
            ASSERT_TRUE(sibling.Loaded()) << s.Sibling << ": " << sibling.Error;
            // Compare visits just the area both pictures cover, so a cropped picture would pass if
            // the sizes were not checked first.
            ASSERT_EQ(sibling.Bitmap->Width(), outcome.Bitmap->Width());
            ASSERT_EQ(sibling.Bitmap->Height(), outcome.Bitmap->Height());
            ++tally.Compared;
            const test::TComparison result = test::Compare(*outcome.Bitmap, AsReference(*sibling.Bitmap), 0, 0, s.Tolerance);
            EXPECT_EQ(result.Different, 0u) << "against " << s.Sibling << ", max delta " << result.MaxDelta;
        }
    });
}

TEST(SgiPcdRlaSuite, SgiFilesGiveTheirManifestOutcome) {
    RunFormat("SGI", TSGIGraphic::Class);
}

TEST(SgiPcdRlaSuite, PcdFilesGiveTheirManifestOutcome) {
    RunFormat("PCD", TPCDGraphic::Class);
}

TEST(SgiPcdRlaSuite, RlaFilesGiveTheirManifestOutcome) {
    RunFormat("RLA", TRLAGraphic::Class);
}

}  // namespace
}  // namespace velmora
