#pragma once
// Fixtures for the library-backed formats, made at test time by Debian's
// own encoders from a picture generated here, and the same libraries'
// command-line decoders as references. Tests skip when a tool is missing.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "app/Pipeline.h"
#include "formats/Registry.h"
#include "imaging/Picture.h"
#include "support/Reference.h"
#include "support/TestSupport.h"

namespace velmora::test {

inline bool HaveTool(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command quietly; true when it succeeded.
inline bool RunQuietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

// Smooth shading with soft detail, as a photo has, and a sharp-edged patch;
// with alpha the left quarter is clear and the next quarter half covered.
inline void WritePhotoPam(const std::string& fileName, std::uint32_t width, std::uint32_t height, bool alpha) {
    std::ofstream out(fileName, std::ios::binary);
    out << "P7\nWIDTH " << width << "\nHEIGHT " << height << "\nDEPTH " << (alpha ? 4 : 3)
        << "\nMAXVAL 255\nTUPLTYPE " << (alpha ? "RGB_ALPHA" : "RGB") << "\nENDHDR\n";
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / width;
            const double v = static_cast<double>(y) / height;
            const bool patch = u > 0.6 && u < 0.8 && v > 0.2 && v < 0.5;
            const auto red = static_cast<char>(patch ? 220 : 40 + 180 * u * (0.8 + 0.2 * std::sin(9 * v)));
            const auto green = static_cast<char>(patch ? 30 : 60 + 120 * v + 40 * std::sin(7 * u + 3 * v));
            const auto blue = static_cast<char>(patch ? 50 : 90 + 80 * std::cos(5 * u * v + 2 * u));
            out << red << green << blue;
            if (alpha) {
                out << static_cast<char>(u < 0.25 ? 0 : u < 0.5 ? 128 : 255);
            }
        }
    }
}

// The photo as an 8-bit PNG, the input every encoder takes; empty when
// ImageMagick is missing.
inline std::string MakePhotoPng(const TTempDir& dir, const std::string& name, std::uint32_t width,
                                std::uint32_t height, bool alpha = false) {
    const std::string pam = dir.File(name + ".pam");
    const std::string png = dir.File(name + ".png");
    WritePhotoPam(pam, width, height, alpha);
    if (!RunQuietly("convert " + Quoted(pam) + " -depth 8 " + Quoted(png))) {
        return {};
    }
    return png;
}

// What the pipeline loads from path, as RGBA (alpha 255 where it has none).
inline std::optional<TRgbaImage> LoadAsRgba(const std::string& path, std::string* readerName = nullptr) {
    TFileFormatList registry;
    registry.RegisterStartupFormats();
    TPicture picture;
    if (!TPipeline::LoadImage(&registry, path, picture, readerName)) {
        return std::nullopt;
    }
    TBitmap& bitmap = picture.Bitmap();
    const bool withAlpha = bitmap.PixelFormat() == TPixelFormat::pf32bit;
    if (!withAlpha) {
        bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    }
    const std::size_t step = withAlpha ? 4 : 3;
    TRgbaImage image{static_cast<std::uint32_t>(bitmap.Width()), static_cast<std::uint32_t>(bitmap.Height()), {}};
    for (int y = 0; y < bitmap.Height(); ++y) {
        const auto row = bitmap.Row(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            const std::uint8_t* p = &row[static_cast<std::size_t>(x) * step];
            image.Pixels.insert(image.Pixels.end(), {p[2], p[1], p[0], withAlpha ? p[3] : std::uint8_t{255}});
        }
    }
    return image;
}

// The largest difference of a colour sample between two pictures of the
// same size; 256 when the sizes differ.
inline int MaxColourDifference(const TRgbaImage& a, const TRgbaImage& b) {
    if (a.Width != b.Width || a.Height != b.Height || a.Pixels.size() != b.Pixels.size()) {
        return 256;
    }
    int largest = 0;
    for (std::size_t i = 0; i < a.Pixels.size(); ++i) {
        if (i % 4 != 3) {
            largest = std::max(largest, std::abs(int{a.Pixels[i]} - int{b.Pixels[i]}));
        }
    }
    return largest;
}

}  // namespace velmora::test
