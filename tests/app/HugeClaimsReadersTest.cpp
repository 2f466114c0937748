// Files that claim 65535 x 65535 pixels but hold a few hundred bytes: a
// streamed reader must end quickly with its format's outcome (a picture
// with the rest blank, or its error), never convert the missing rows one by
// one nor allocate the claimed picture.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliRun.h"
#include "formats/tiff/TiffTestFiles.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kSide = 65535;

void PutBE16(Bytes& out, unsigned value) {
    out.insert(out.end(), {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

void PutBE32(Bytes& out, std::uint32_t value) {
    PutBE16(out, value >> 16);
    PutBE16(out, value & 0xFFFF);
}

// samples per pixel, photometric, rows per strip, and the strips listed.
Bytes Tiff(std::uint32_t samples, std::uint32_t photometric, std::uint32_t rowsPerStrip, const std::vector<Bytes>& strips) {
    test::TTiffFile file;
    file.Image(kSide, kSide, samples, 8, photometric).Long(278, rowsPerStrip).Blocks(strips);
    return file.Data();
}

Bytes Sgi() {
    Bytes out;
    PutBE16(out, 474);
    out.insert(out.end(), {0, 1});  // verbatim, one byte a sample
    for (const unsigned v : {3u, kSide, kSide, 3u}) {
        PutBE16(out, v);
    }
    out.resize(512 + 600, 7);
    return out;
}

Bytes Psd() {
    Bytes out{'8', 'B', 'P', 'S'};
    PutBE16(out, 1);
    out.resize(12, 0);
    PutBE16(out, 3);
    PutBE32(out, kSide);
    PutBE32(out, kSide);
    PutBE16(out, 8);
    PutBE16(out, 3);  // RGB
    out.resize(out.size() + 12 + 2, 0);  // three empty sections, raw data
    out.resize(out.size() + 600, 7);
    return out;
}

// The active window spans 65536 x 65536; the row offsets are missing.
Bytes Rla() {
    Bytes out(8, 0);
    for (const unsigned v : {0x8000u, 0x7FFFu, 0x8000u, 0x7FFFu}) {
        PutBE16(out, v);
    }
    out.resize(20, 0);
    for (const unsigned v : {3u, 0u, 0u, 0xFFFEu}) {  // colour, matte, auxiliary channels, revision
        PutBE16(out, v);
    }
    out.resize(580, 0);
    out.insert(out.end(), {'r', 'g', 'b'});
    out.resize(658, 0);
    PutBE16(out, 8);
    out.resize(740 + 300, 0);
    return out;
}

// Version 5 attributes of a 24-bit picture, and no layers.
Bytes Psp() {
    const std::string signature = "Paint Shop Pro Image File\n\x1a";
    Bytes out(signature.begin(), signature.end());
    out.resize(32, 0);
    out.insert(out.end(), {5, 0, 0, 0, '~', 'B', 'K', 0, 0, 0, 46, 0, 0, 0, 46, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0});
    out.resize(out.size() + 9, 0);        // resolution and its unit
    out.insert(out.end(), {2, 0, 24, 0});  // deflated, 24 bits
    out.resize(out.size() + 300, 0);
    return out;
}

TEST(HugeClaims, TiffFamilyEndWithTheirFormatsOutcome) {
    const Bytes data(200, 90);
    const struct {
        const char* Name;
        Bytes File;
        const char* Outcome;  // in what the command prints
    } cases[] = {
        {"one.tif", Tiff(3, 2, kSide, {data}), "scaled"},
        {"rows.tif", Tiff(3, 2, 1, {data, data, data}), "scaled"},
        {"inks.tif", Tiff(4, 5, kSide, {data}), "scaled"},
        {"inks-rows.tif", Tiff(4, 5, 1, {data, data}), "scaled"},
        {"verbatim.sgi", Sgi(), "Stream read error."},
        {"raw.psd", Psd(), "Stream read error."},
        {"window.rla", Rla(), "Invalid or unexpected RLA image format."},
        {"planes.psp", Psp(), "Image of 65535 x 65535 pixels is too large to load."},
    };
    const test::TTempDir folder;
    for (const auto& c : cases) {
        test::WriteBytes(folder.File(c.Name), c.File);
        const test::TRun run = test::RunCli({"scale", "--width", "450", folder.File(c.Name)});
        EXPECT_NE((run.Out + run.Err).find(c.Outcome), std::string::npos) << c.Name << ": " << run.Out << run.Err;
    }
}

}  // namespace
}  // namespace velmora
