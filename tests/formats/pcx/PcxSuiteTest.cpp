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
        test::CheckManifestOutcome(kDeviations, row, key, outcome, tally, 2);
        const auto known = kDeviations.find(key);
        if (known != kDeviations.end() && known->second.Error == nullptr && outcome.Loaded()) {
            EXPECT_EQ(outcome.ReaderFormat, known->second.Format);
        }
    });
}

}  // namespace
}  // namespace velmora
