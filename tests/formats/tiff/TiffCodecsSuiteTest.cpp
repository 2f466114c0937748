// The shared suites' EPS files against their manifest, each valid preview
// compared with libtiff's tiff2rgba decode of the same preview (run as a
// black box; skipped when the tool is missing), and the one ThunderScan
// sample, which needs a comparison of its own. The fax and JPEG files run in
// TiffSuiteTest with the other TIFFs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "formats/tiff/Eps.h"
#include "formats/tiff/Tiff.h"
#include "formats/SuiteSupport.h"

namespace velmora {
namespace {

bool HaveTiff2Rgba() {
    static const bool have = std::system("command -v tiff2rgba >/dev/null 2>&1") == 0;
    return have;
}

// libtiff's RGBA rendering of a TIFF file, loaded back as uncompressed RGBA.
std::unique_ptr<TBitmap> Tiff2Rgba(const std::string& file, const test::TTempDir& temp) {
    const std::string out = temp.File("reference.tif");
    const std::string command = "tiff2rgba -c none '" + file + "' '" + out + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        return nullptr;
    }
    return std::move(test::LoadLikeThePipeline(out).Bitmap);
}

// The TIFF preview of a binary EPS file, written on its own.
std::string ExtractPreview(const std::filesystem::path& eps, const test::TTempDir& temp) {
    const auto bytes = test::ReadBytes(eps.string());
    const auto field = [&](std::size_t at) {
        return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
               std::uint32_t{bytes[at + 3]} << 24;
    };
    const std::size_t offset = field(20);
    const std::size_t length = std::min<std::size_t>(field(24), bytes.size() - offset);
    const std::string file = temp.File("preview.tif");
    test::WriteBytes(file, {bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                            bytes.begin() + static_cast<std::ptrdiff_t>(offset + length)});
    return file;
}

std::size_t DifferentBytes(const TBitmap& ours, const TBitmap& reference) {
    std::size_t different = 0;
    for (int y = 0; y < ours.Height(); ++y) {
        const auto a = ours.Row(y);
        const auto b = reference.Row(y);
        for (std::size_t i = 0; i < static_cast<std::size_t>(ours.Width()) * 3; ++i) {
            different += a[i] != b[i];
        }
    }
    return different;
}

TEST(EpsSuite, FilesGiveTheirManifestOutcome) {
    const test::TTempDir temp;
    std::size_t loaded = 0, refused = 0, compared = 0;
    const std::map<std::string, bool> noDeviations;
    test::RunSuite("EPS", TEPSGraphic::Class, noDeviations,
                   [&](const test::TManifestRow& row, const std::string&, const test::TSuiteOutcome& outcome,
                       test::TSuiteTally& tally) {
                       if (row.Expected != "valid") {
                           ++refused;
                           // Plain PostScript: no reader claims it.
                           EXPECT_EQ(outcome.Error, test::kNotAnImage);
                           return;
                       }
                       ASSERT_TRUE(outcome.Loaded()) << outcome.Error;
                       ++loaded;
                       EXPECT_EQ(std::to_string(outcome.Bitmap->Width()), row.Width);
                       EXPECT_EQ(std::to_string(outcome.Bitmap->Height()), row.Height);
                       if (!HaveTiff2Rgba()) {
                           return;
                       }
                       const auto reference = Tiff2Rgba(ExtractPreview(row.File, temp), temp);
                       ASSERT_NE(reference, nullptr) << "tiff2rgba gave nothing";
                       ++compared;
                       ++tally.Compared;
                       EXPECT_EQ(DifferentBytes(*outcome.Bitmap, *reference), 0u);
                   });
    std::cout << "EPS suite: " << loaded << " loaded, " << refused << " refused, " << compared
              << " compared with tiff2rgba" << (HaveTiff2Rgba() ? "" : " (tool missing)") << "\n";
}

// text.tif, the only ThunderScan sample: where a run goes past a row's end,
// libtiff writes none of it and tiff2rgba shows whatever its buffer held
// from the previous strip; this reader paints the run up to the row's end.
// So each row must match up to the point where ours ends in one flat run.
// The last strip's data ends after row 355: the rows below stay white here
// (tiff2rgba again shows its previous strip).
TEST(ThunderScanSuite, TextMatchesLibtiffUpToRunsPastTheRowEnd) {
    const auto suites = test::SharedTestSuites();
    if (suites.empty() || !HaveTiff2Rgba()) {
        GTEST_SKIP() << "needs the shared suites and tiff2rgba";
    }
    const test::TTempDir temp;
    const auto file = suites / "libtiffpic/text.tif";
    const auto ours = test::LoadLikeThePipeline(file);
    ASSERT_TRUE(ours.Loaded()) << ours.Error;
    const auto reference = Tiff2Rgba(file.string(), temp);
    ASSERT_NE(reference, nullptr);
    ASSERT_EQ(ours.Bitmap->Width(), reference->Width());
    ASSERT_EQ(ours.Bitmap->Height(), reference->Height());

    constexpr int kRowsWithData = 356;
    const auto width = static_cast<std::size_t>(ours.Bitmap->Width());
    std::size_t rowsWithTail = 0;
    for (int y = 0; y < ours.Bitmap->Height(); ++y) {
        const auto a = ours.Bitmap->Row(y);
        const auto b = reference->Row(y);
        if (y >= kRowsWithData) {
            EXPECT_TRUE(std::all_of(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(3 * width),
                                    [](std::uint8_t v) { return v == 255; }))
                << "row " << y << " has no data and stays white";
            continue;
        }
        std::size_t x = 0;
        while (x < width && std::equal(&a[3 * x], &a[3 * x + 3], &b[3 * x])) {
            ++x;
        }
        if (x == width) {
            continue;
        }
        ++rowsWithTail;
        for (std::size_t t = x; t < width; ++t) {
            ASSERT_TRUE(std::equal(&a[3 * t], &a[3 * t + 3], &a[3 * x]))
                << "row " << y << " differs at " << x << " and is not one run from there";
        }
    }
    // A handful of rows end in a cut run; most match throughout.
    EXPECT_LT(rowsWithTail, static_cast<std::size_t>(kRowsWithData / 2));
    std::cout << "text.tif: " << kRowsWithData - rowsWithTail << " of " << kRowsWithData
              << " rows match tiff2rgba throughout, " << rowsWithTail << " end in a run cut at the row's end\n";
}

}  // namespace
}  // namespace velmora
