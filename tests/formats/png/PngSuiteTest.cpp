// PngSuite (and the other suites' PNG rows) against their manifests: valid
// files decode to the reference pixels, corrupt ones fail with our message.
//
// The references are flat RGBA arrays (16-bit for 16-bit files) with tRNS
// applied and no gamma. The comparison models what this reader does on
// purpose instead: 16-bit samples are cut to 8 bits (v * 255 / 65535),
// gAMA is applied for a 2.2 screen (colour samples and palettes, never
// alpha), and only RGBA surfaces keep alpha (grey+alpha drops it, tRNS
// becomes a transparent colour, not alpha).

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "formats/png/Png.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "support/TestSupport.h"
#include "formats/png/PngTestFiles.h"

namespace velmora {
namespace {

std::vector<long> ReadJsonNumbers(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<long> numbers;
    std::string token;
    char c = 0;
    while (in.get(c)) {
        if (c >= '0' && c <= '9') {
            token.push_back(c);
        } else if (!token.empty()) {
            numbers.push_back(std::stol(token));
            token.clear();
        }
    }
    return numbers;
}

// The display curve a file gamma g gives on a 2.2 screen, built from the
// formula rather than taken from the engine.
std::array<int, 256> GammaCurve(float imageGamma) {
    const auto exponent = static_cast<float>(1.0L / (static_cast<long double>(imageGamma) * 2.2f));
    std::array<int, 256> curve{};
    for (int i = 0; i < 256; ++i) {
        curve[i] = static_cast<int>(std::nearbyint(std::pow(i / 255.0, double(exponent)) * 255.0));
    }
    return curve;
}

// The messages corrupt suite files must fail with.
const std::map<std::string, std::string> kCorruptMessages = {
    {"xs1n0g01.png", "Cannot load image. Invalid or unexpected PNG image format."},
    {"xs2n0g01.png", "Cannot load image. Invalid or unexpected PNG image format."},
    {"xs4n0g01.png", "Cannot load image. Invalid or unexpected PNG image format."},
    {"xs7n0g01.png", "Cannot load image. Invalid or unexpected PNG image format."},
    {"xcrn0g04.png", "Cannot load image. Invalid or unexpected PNG image format."},
    {"xlfn0g04.png", "Cannot load image. Invalid or unexpected PNG image format."},
    {"xhdn0g08.png", "Cannot load image. CRC error found in PNG file."},
    {"xcsn0g01.png", "Cannot load image. CRC error found in PNG file."},
    {"xc1n0g08.png", "Invalid color format in PNG file."},
    {"xc9n2c08.png", "Invalid color format in PNG file."},
    {"xd0n2c08.png", "Invalid color format in PNG file."},
    {"xd3n2c08.png", "Invalid color format in PNG file."},
    {"xd9n2c08.png", "Invalid color format in PNG file."},
    {"xdtn0g01.png", "Cannot load image. Invalid or unexpected PNG image format."},  // no IDAT
    {"invalid_gray_alpha_sbit.png", "Stream read error"},  // the IDAT chunk runs past the end
};

// Files whose pixels still differ from the modelled reference, with why.
const std::map<std::string, std::string> kKnownDifferences = {};

// Compares a loaded image with its reference; answers the first difference.
std::string CompareWithReference(const TPNGGraphic& png, const std::vector<long>& reference) {
    const TImageProperties& info = png.ImageInfo;
    const std::size_t pixels = std::size_t{info.Width} * info.Height;
    if (reference.size() != pixels * 4) {
        return "reference holds " + std::to_string(reference.size()) + " values";
    }
    const bool wide = info.SampleBits == 16;
    const bool gamma = info.Flags.Has(ImageFlag::UseGamma);
    const auto curve = GammaCurve(info.Gamma);
    auto to8 = [wide](long v) { return int(wide ? v * 255 / 65535 : v); };
    auto colour = [&](long v) { return gamma ? curve[to8(v)] : to8(v); };
    const bool keepsAlpha = info.ColorModel == ColorModel::Rgba;
    for (std::uint32_t y = 0; y < info.Height; ++y) {
        for (std::uint32_t x = 0; x < info.Width; ++x) {
            const long* ref = &reference[(std::size_t{y} * info.Width + x) * 4];
            const std::array<int, 4> expected = {colour(ref[0]), colour(ref[1]), colour(ref[2]),
                                                 keepsAlpha ? to8(ref[3]) : 255};
            const auto actual = test::SurfacePixel(png, x, y);
            if (actual != expected) {
                std::ostringstream out;
                out << "pixel " << x << "," << y << ": " << actual[0] << " " << actual[1] << " " << actual[2] << " "
                    << actual[3] << " instead of " << expected[0] << " " << expected[1] << " " << expected[2] << " "
                    << expected[3];
                return out.str();
            }
        }
    }
    return {};
}

TEST(PngSuite, EveryFileGivesItsManifestOutcome) {
    const auto rows = test::ManifestRows({"PNG"});
    if (rows.empty()) {
        GTEST_SKIP() << "no shared test suites beside the checkout";
    }
    int valid = 0;
    int compared = 0;
    int rejected = 0;
    std::map<std::string, std::string> differences;
    for (const auto& row : rows) {
        const std::string name = row.File.filename().string();
        SCOPED_TRACE(row.File.string());
        TFileStream stream(row.File.string(), TFileMode::fmOpenRead);
        TPNGGraphic png;
        if (row.Expected != "valid") {
            EXPECT_TRUE(kCorruptMessages.count(name)) << "no expected message for " << name;
            try {
                png.LoadFromStream(stream);
                ADD_FAILURE() << "loaded a corrupt file";
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), kCorruptMessages.count(name) ? kCorruptMessages.at(name) : "");
                ++rejected;
            }
            continue;
        }
        EXPECT_TRUE(TPNGGraphic::AcceptsStream(stream));
        try {
            png.LoadFromStream(stream);
        } catch (const Exception& e) {
            ADD_FAILURE() << "failed: " << e.Message();
            continue;
        }
        ++valid;
        EXPECT_EQ(std::to_string(png.Width()), row.Width);
        EXPECT_EQ(std::to_string(png.Height()), row.Height);
        if (!row.Reference.empty()) {
            ++compared;
            const std::string difference = CompareWithReference(png, ReadJsonNumbers(row.Reference));
            if (!difference.empty()) {
                differences[name] = difference;
            }
        }
    }
    for (const auto& [name, difference] : differences) {
        EXPECT_TRUE(kKnownDifferences.count(name)) << name << " differs: " << difference;
    }
    for (const auto& [name, reason] : kKnownDifferences) {
        EXPECT_TRUE(differences.count(name)) << name << " is listed as differing (" << reason << ") but matches";
    }
    std::cout << "[ PngSuite ] " << valid << " valid files loaded, " << compared << " compared with references, "
              << differences.size() << " differ as listed, " << rejected << " corrupt files rejected\n";
}

}  // namespace
}  // namespace velmora
