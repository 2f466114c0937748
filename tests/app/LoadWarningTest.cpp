// A file that loads although damaged (a JPEG TIFF whose strips end early)
// is scaled, and the user is told once, on standard error.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/CommandLine.h"
#include "codecs/JpegStripEncoder.h"
#include "formats/Registry.h"
#include "formats/tiff/TiffTestFiles.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

// A 32 × 32 grey JPEG TIFF of two 16-row strips; cut strips lose half their scan.
std::vector<std::uint8_t> JpegTiff(bool cutStrips) {
    test::TJpegStripSpec spec;
    spec.Width = 32;
    spec.Height = 16;
    std::vector<std::uint8_t> samples(32 * 16);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::uint8_t>(i * 7);
    }
    std::vector<std::uint8_t> strip = test::EncodeJpegStrip(spec, samples).Image;
    if (cutStrips) {
        strip = test::CutInsideScan(strip);
    }
    test::TTiffFile f;
    f.Image(32, 32, 1, 8, 1).Short(259, 7).Long(278, 16).Blocks({strip, strip});
    return f.Data();
}

TEST(LoadWarnings, ATruncatedJpegTiffIsScaledWithOneWarningLine) {
    test::TTempDir dir;
    const std::string cut = dir.File("cut.tif");
    const std::string whole = dir.File("whole.tif");
    test::WriteBytes(cut, JpegTiff(true));
    test::WriteBytes(whole, JpegTiff(false));
    TFileFormatList registry;
    registry.RegisterStartupFormats();
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunCommandLine({"scale", "--width", "16", cut, whole}, &registry, out, err);
    EXPECT_EQ(status, 0) << err.str();
    EXPECT_EQ(err.str(), cut + ": warning: JPEG decompression error. Unexpected end of input.\n");
    EXPECT_EQ(out.str(), "Busy... (1 van 2)\n" + cut + " scaled\nBusy... (2 van 2)\n" + whole + " scaled\n");
    EXPECT_TRUE(std::filesystem::exists(dir.File("cut 16x16.jpg")));
}

}  // namespace
}  // namespace velmora
