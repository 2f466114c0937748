// The shared suites' PCX files against their manifest, and against the
// kimageformats PNG references once the PNG reader exists. Files whose
// outcome differs from the manifest, or whose picture is known to differ
// from what the file shows, are listed with the reason.

#include <gtest/gtest.h>

#include <map>

#include "formats/SuiteSupport.h"
#include "formats/pcx/Pcx.h"

namespace velmora {
namespace {

using test::kNotAnImage;

struct TKnownDeviation {
    const char* Error;                // refused: the message (or kNotAnImage); nullptr: loads
    TPixelFormat Format;              // loads: the surface the reader makes
    const char* Reason;
};

const std::map<std::string, TKnownDeviation> kDeviations{
    {"kimageformats/pcx/ICONDOC.pcx",
     {kNotAnImage, TPixelFormat::pfCustom, "version 4 is not among the versions the content test accepts"}},
};

TEST(PcxSuite, FilesGiveTheirManifestOutcome) {
    test::RunSuite("PCX", TPCXGraphic::Class, kDeviations, [](const test::TManifestRow& row, const std::string& key,
                                                              const test::TSuiteOutcome& outcome,
                                                              test::TSuiteTally& tally) {
        const auto known = kDeviations.find(key);
        if (known != kDeviations.end() && known->second.Error != nullptr) {
            EXPECT_EQ(row.Expected, "valid");
            EXPECT_EQ(outcome.Error, known->second.Error);
            return;
        }
        ASSERT_EQ(outcome.Loaded(), row.Expected == "valid") << outcome.Error;
        if (!outcome.Loaded()) {
            return;
        }
        EXPECT_EQ(std::to_string(outcome.Bitmap->Width()), row.Width);
        EXPECT_EQ(std::to_string(outcome.Bitmap->Height()), row.Height);
        const bool wrongPicture = known != kDeviations.end();
        if (wrongPicture) {
            EXPECT_EQ(outcome.ReaderFormat, known->second.Format);
        }
        const auto reference = row.Reference.empty() ? std::nullopt : tally.PngReference(row.Reference, key);
        if (!reference) {
            return;
        }
        ++tally.Compared;
        const test::TComparison result = test::Compare(*outcome.Bitmap, *reference, 0, 0, 2);
        EXPECT_EQ(result.Different > 0, wrongPicture) << result.Different << " of " << result.Compared << " differ";
    });
}

}  // namespace
}  // namespace velmora
