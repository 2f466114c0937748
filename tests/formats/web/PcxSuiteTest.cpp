// The shared suites' PCX files against their manifest, and against the
// kimageformats PNG references once the PNG reader exists. Files whose
// outcome differs from the manifest, or whose picture is known to differ
// from what the file shows, are listed with the reason.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "formats/web/GifPcxSuite.h"
#include "formats/web/Pcx.h"

namespace velmora {
namespace {

using test::kNotAnImage;

// Loads each PCX file named in the manifests and checks its reader, outcome, size and, where a
// reference can be read, its pixels. A file listed in kDeviations is held to its entry instead:
// either the exact refusal message, or the surface format and a picture that must differ from the
// reference. The table is checked in both directions, so an entry that no longer applies can fail
// the test just as an unlisted difference does.
struct TKnownDeviation {
    const char* Error;                // refused: the message (or kNotAnImage); nullptr: loads
    TPixelFormat Format;              // loads: the surface the reader makes
    const char* Reason;
};

// Keys must be spelled exactly as SuiteKey returns them, since they are looked up by that text.
const std::map<std::string, TKnownDeviation> kDeviations{
    {"kimageformats/pcx/ICONDOC.pcx",
     {kNotAnImage, TPixelFormat::pfCustom, "version 4 is not among the versions the content test accepts"}},
    {"kimageformats/pcx/dice_rgba.pcx",
     {nullptr, TPixelFormat::pf32bit,
      "4 planes of 8 bits (RGBA) are read as one interleaved RGB row, as for every combination without a path "
      "of its own: the picture is wrong"}},
    {"twelvemonkeys/pcx/animals.pcx",
     {nullptr, TPixelFormat::pf15bit,
      "3 planes of 1 bit: a 15-bit surface filled from one row of the first plane's bits; the picture is wrong"}},
    {"twelvemonkeys/pcx/CGA_RGBI.PCX",
     {nullptr, TPixelFormat::pf4bit,
      "the CGA background and palette bytes of the header are read as an ordinary colour map: wrong colours"}},
    {"twelvemonkeys/pcx/CGA_TST1.PCX",
     {nullptr, TPixelFormat::pf4bit,
      "the CGA background and palette bytes of the header are read as an ordinary colour map: wrong colours"}},
};

TEST(PcxSuite, FilesGiveTheirManifestOutcome) {
    const auto rows = test::ManifestRows({"PCX"});
    // Has to come before the check of the table at the end, which would otherwise report every
    // entry as missing.
    if (rows.empty()) {
        GTEST_SKIP() << "shared test suites not found";
    }
    std::size_t compared = 0;
    std::vector<std::string> pngNotCompared;
    std::set<std::string> seen;
    for (const auto& row : rows) {
        const std::string key = test::SuiteKey(row.File);
        SCOPED_TRACE(key);
        // Recorded before any continue, so refused files count as seen too.
        seen.insert(key);
        const auto known = kDeviations.find(key);
        const test::TSuiteOutcome outcome = test::LoadLikeThePipeline(row.File);
        if (outcome.Reader != nullptr) {
            EXPECT_EQ(outcome.Reader, &TPCXGraphic::Class);
        }

        // The manifest must still call the file valid and the message must match; if the reader
        // starts to accept the file, this fails until the entry is changed.
        if (known != kDeviations.end() && known->second.Error != nullptr) {
            EXPECT_EQ(row.Expected, "valid");
            EXPECT_EQ(outcome.Error, known->second.Error);
            continue;
        }
        // An assertion rather than an expectation, because the lines below use the bitmap; a
        // mismatch ends the whole test, not just this file.
        ASSERT_EQ(outcome.Loaded(), row.Expected == "valid") << outcome.Error;
        if (!outcome.Loaded()) {
            continue;
        }
        EXPECT_EQ(std::to_string(outcome.Bitmap->Width()), row.Width);
        EXPECT_EQ(std::to_string(outcome.Bitmap->Height()), row.Height);
        // Refused entries have already left the loop, so a listed file that gets here is one that
        // loads with a wrong picture.
        const bool wrongPicture = known != kDeviations.end();
        if (wrongPicture) {
            EXPECT_EQ(outcome.ReaderFormat, known->second.Format);
        }
        if (row.Reference.empty()) {
            continue;
        }
        const auto reference = test::ReadPngReference(row.Reference);
        // An unreadable reference is noted for the summary and does not fail the test.
        if (!reference) {
            pngNotCompared.push_back(key);
            continue;
        }
        ++compared;
        const test::TComparison result = test::Compare(*outcome.Bitmap, *reference, 0, 0, 2);
        // Works both ways: an unlisted file must have no differing pixels, and a listed one must
        // have at least one.
        EXPECT_EQ(result.Different > 0, wrongPicture) << result.Different << " of " << result.Compared << " differ";
    }
    for (const auto& [key, deviation] : kDeviations) {
        EXPECT_TRUE(seen.contains(key)) << key << " is listed but not in any manifest";
    }
    std::cout << "PCX suite: " << rows.size() << " files, " << compared << " compared with their reference, "
              << pngNotCompared.size() << " PNG references not compared (no PNG reader):\n";
    for (const auto& key : pngNotCompared) {
        std::cout << "  " << key << "\n";
    }
}

}  // namespace
}  // namespace velmora
