// The shared suites' TIFF files against their manifest. Valid files are
// compared with the suite's PNG reference where there is one, otherwise with
// the RGBA decode of libtiff's tiff2rgba (run as a black box; the comparison
// is skipped when the tool is missing). Every file whose outcome differs from
// the manifest is listed with the reason.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "formats/Messages.h"
#include "formats/tiff/Tiff.h"
#include "formats/SuiteSupport.h"

namespace velmora {
namespace {

// These texts are compared whole with the error a load reports, so rewording a message in the
// loader fails every file listed with it.
constexpr const char* kCompression = "Cannot load image. The compression scheme is not supported for TIF/TIFF files.";
constexpr const char* kBitDepth = "Cannot load image. The bit depth is not supported for TIF/TIFF files.";
constexpr const char* kSampleFormat = "Cannot load image. The sample format is not supported for TIF/TIFF files.";

// Valid in the manifest, refused here.
struct TRefusal {
    // Exact message expected from the load. The Reason beside it is only printed when another
    // message comes.
    const char* Error;
    const char* Reason;
};

// Keys are the names RunSuite passes to the callback as key. An entry overrules a manifest outcome
// of "valid": the file then has to fail, and with exactly this message. Once the loader learns to
// read one of these forms, the test fails until its entry is taken out.
const std::map<std::string, TRefusal> kRefusals{
    {"libtiffpic/caspian.tif", {kBitDepth, "64-bit float samples"}},
    {"libtiffpic/quad-lzw.tif", {kCompression, "old-style LZW (least significant bit first) is refused"}},
    {"libtiffpic/depth/flower-minisblack-06.tif", {kBitDepth, "6-bit grey"}},
    {"libtiffpic/depth/flower-minisblack-10.tif", {kBitDepth, "10-bit grey"}},
    {"libtiffpic/depth/flower-minisblack-12.tif", {kBitDepth, "12-bit grey"}},
    {"libtiffpic/depth/flower-minisblack-14.tif", {kBitDepth, "14-bit grey"}},
    {"libtiffpic/depth/flower-minisblack-24.tif", {kBitDepth, "24-bit grey"}},
    {"libtiffpic/depth/flower-minisblack-32.tif", {kBitDepth, "32-bit grey"}},
    {"libtiffpic/depth/flower-palette-16.tif", {kBitDepth, "16-bit palette indices"}},
    {"libtiffpic/depth/flower-rgb-contig-02.tif", {kBitDepth, "2-bit colour"}},
    {"libtiffpic/depth/flower-rgb-contig-04.tif", {kBitDepth, "4-bit colour"}},
    {"libtiffpic/depth/flower-rgb-contig-10.tif", {kBitDepth, "10-bit colour"}},
    {"libtiffpic/depth/flower-rgb-contig-12.tif", {kBitDepth, "12-bit colour"}},
    {"libtiffpic/depth/flower-rgb-contig-14.tif", {kBitDepth, "14-bit colour"}},
    {"libtiffpic/depth/flower-rgb-contig-24.tif", {kBitDepth, "24-bit colour"}},
    {"libtiffpic/depth/flower-rgb-contig-32.tif", {kBitDepth, "32-bit colour"}},
    {"libtiffpic/depth/flower-rgb-planar-02.tif", {kBitDepth, "2-bit colour"}},
    {"libtiffpic/depth/flower-rgb-planar-04.tif", {kBitDepth, "4-bit colour"}},
    {"libtiffpic/depth/flower-rgb-planar-10.tif", {kBitDepth, "10-bit colour"}},
    {"libtiffpic/depth/flower-rgb-planar-12.tif", {kBitDepth, "12-bit colour"}},
    {"libtiffpic/depth/flower-rgb-planar-14.tif", {kBitDepth, "14-bit colour"}},
    {"libtiffpic/depth/flower-rgb-planar-24.tif", {kBitDepth, "24-bit colour"}},
    {"libtiffpic/depth/flower-rgb-planar-32.tif", {kBitDepth, "32-bit colour"}},
    {"pillow/tiff/12bit.cropped.tif", {kBitDepth, "12-bit grey"}},
    {"twelvemonkeys/tiff/little-endian-rgba-4444.tiff", {kBitDepth, "4-bit colour"}},
    {"twelvemonkeys/tiff/part.tif", {kSampleFormat, "signed 16-bit samples"}},
    {"image-rs/images/tiff/testsuite/rgb32f_bw.tiff", {kBitDepth, "32-bit float samples"}},
    {"image-rs/images/tiff/testsuite/rgb32f_color.tiff", {kBitDepth, "32-bit float samples"}},
};

// Loaded files that are not compared, or compared more loosely than by one
// step (16-bit samples are truncated to 8 bits, the reference rounds).
struct TComparisonNote {
    // Largest difference in a colour byte that still counts as equal; files without a note get 1.
    // With -1 the load and the size are still checked, only the pixels are not.
    int Tolerance;  // -1: not compared
    const char* Reason;
};

const std::map<std::string, TComparisonNote> kComparisonNotes{
    {"pillow/tiff/lab.tif", {-1, "Lab converts to linear RGB, not to sRGB as the reference does"}},
    {"libtiffpic/text.tif", {-1, "libtiff leaves runs past a row's end unwritten; TiffCodecsSuiteTest compares it"}},
    {"libtiffpic/depth/flower-separated-contig-16.tif", {-1, "tiff2rgba cannot read 16-bit CMYK"}},
    {"libtiffpic/depth/flower-separated-planar-16.tif", {-1, "tiff2rgba cannot read 16-bit CMYK"}},
};

bool HaveTiff2Rgba() {
    // The shell runs once per process and the answer is kept. The status of the line is that of
    // the last command, command -v, so whatever tiff2rgba -h returns does not matter.
    static const bool have = std::system("tiff2rgba -h >/dev/null 2>&1; command -v tiff2rgba >/dev/null") == 0;
    return have;
}

// libtiff's RGBA rendering of the first image, loaded back as an
// uncompressed RGBA TIFF.
std::unique_ptr<TBitmap> Tiff2RgbaReference(const std::filesystem::path& file, const test::TTempDir& temp) {
    // One name serves every file, so each call overwrites the output of the last; the picture has
    // to be loaded before the next call, as the return below does.
    const std::string out = temp.File("reference.tif");
    // Uncompressed output means that reading the reference back needs no decompressor of the
    // loader under test. The single quotes keep a path with spaces in one piece for the shell.
    const std::string command = "tiff2rgba -c none '" + file.string() + "' '" + out + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        return nullptr;
    }
    return std::move(test::LoadLikeThePipeline(out).Bitmap);
}

// Both surfaces need three colour bytes per pixel, and the reference must be at least as large as
// ours, whose width and height drive the loops. Different counts colour bytes while Compared
// counts pixels: at tolerance 1, one pixel that is off by 2 in two channels adds 2 to Different
// and 1 to Compared.
test::TComparison CompareSurfaces(const TBitmap& ours, const TBitmap& reference, int tolerance) {
    test::TComparison result;
    for (int y = 0; y < ours.Height(); ++y) {
        const auto a = ours.Row(y);
        const auto b = reference.Row(y);
        for (std::size_t i = 0; i < static_cast<std::size_t>(ours.Width()) * 3; ++i) {
            const int delta = std::abs(int{a[i]} - int{b[i]});
            result.MaxDelta = std::max(result.MaxDelta, delta);
            result.Different += delta > tolerance;
        }
        result.Compared += static_cast<std::size_t>(ours.Width());
    }
    return result;
}

TEST(TiffSuite, FilesGiveTheirManifestOutcome) {
    const test::TTempDir temp;
    std::size_t loaded = 0, refused = 0, againstTiff2Rgba = 0;
    // Names from both tables, handed to RunSuite. The callback does not read this map; it looks
    // each key up in the tables themselves.
    std::map<std::string, bool> listed;
    for (const auto& entry : kRefusals) {
        listed[entry.first] = true;
    }
    for (const auto& entry : kComparisonNotes) {
        listed[entry.first] = true;
    }
    test::RunSuite("TIFF", TTIFFGraphic::Class, listed, [&](const test::TManifestRow& row, const std::string& key,
                                                             const test::TSuiteOutcome& outcome,
                                                             test::TSuiteTally& tally) {
        const auto refusal = kRefusals.find(key);
        // A file the manifest does not call valid may fail with any error; only files in kRefusals
        // have their message checked. An assertion that fails in here leaves this callback, not
        // the whole test.
        if (row.Expected != "valid" || refusal != kRefusals.end()) {
            ++refused;
            ASSERT_FALSE(outcome.Loaded()) << row.Expected;
            if (refusal != kRefusals.end()) {
                EXPECT_EQ(outcome.Error, refusal->second.Error) << refusal->second.Reason;
            }
            return;
        }
        ASSERT_TRUE(outcome.Loaded()) << outcome.Error;
        ++loaded;
        // The manifest row holds its sizes as text, so the numbers are turned into strings for the
        // comparison.
        EXPECT_EQ(std::to_string(outcome.Bitmap->Width()), row.Width);
        EXPECT_EQ(std::to_string(outcome.Bitmap->Height()), row.Height);

        const auto note = kComparisonNotes.find(key);
        const int tolerance = note != kComparisonNotes.end() ? note->second.Tolerance : 1;
        // Leaves only after the load and the size were checked, so a note never hides a file that
        // stops loading.
        if (tolerance < 0) {
            return;
        }
        if (!row.Reference.empty()) {
            const std::optional<test::TRgbaImage> reference = tally.PngReference(row.Reference, key);
            ASSERT_TRUE(reference.has_value());
            ++tally.Compared;
            const test::TComparison result = test::Compare(*outcome.Bitmap, *reference, 0, 0, tolerance);
            EXPECT_EQ(result.Different, 0u) << "max delta " << result.MaxDelta;
            return;
        }
        // Without the tool the file still counts as loaded, with its size checked; only its pixels
        // go unchecked.
        if (!HaveTiff2Rgba()) {
            return;
        }
        const std::unique_ptr<TBitmap> reference = Tiff2RgbaReference(row.File, temp);
        ASSERT_NE(reference, nullptr) << "tiff2rgba gave nothing";
        // CompareSurfaces reads the reference with our width and height, so differing sizes must
        // stop here, before it runs.
        ASSERT_EQ(reference->Width(), outcome.Bitmap->Width());
        ASSERT_EQ(reference->Height(), outcome.Bitmap->Height());
        ++againstTiff2Rgba;
        const test::TComparison result = CompareSurfaces(*outcome.Bitmap, *reference, tolerance);
        EXPECT_EQ(result.Different, 0u) << "max delta " << result.MaxDelta;
    });
    // The last number tells a full run from one where the tool was missing, which passes as well.
    std::cout << "TIFF suite: " << loaded << " loaded, " << refused << " refused, " << againstTiff2Rgba
              << " compared with tiff2rgba" << (HaveTiff2Rgba() ? "" : " (tool missing)") << "\n";
}

TEST(TiffSuite, TiledAndStrippedCopiesDecodeAlike) {
    const auto suites = test::SharedTestSuites();
    if (suites.empty()) {
        GTEST_SKIP() << "shared test suites not found";
    }
    const auto stripped = test::LoadLikeThePipeline(suites / "libtiffpic/cramps.tif");
    const auto tiled = test::LoadLikeThePipeline(suites / "libtiffpic/cramps-tile.tif");
    ASSERT_TRUE(stripped.Loaded() && tiled.Loaded()) << stripped.Error << tiled.Error;
    // Tolerance 0: the storage layout must not change a single colour byte.
    EXPECT_EQ(CompareSurfaces(*tiled.Bitmap, *stripped.Bitmap, 0).Different, 0u);
}

}  // namespace
}  // namespace velmora
