/*
 * Loads reference pictures from raw RGBA dumps or PNG files into the same 8-bit RGBA form, so
 * tests can compare either kind sample by sample. Input of the wrong size or kind gives nullopt
 * rather than a partly filled image.
 */
#include "support/Reference.h"

#include "formats/png/Png.h"
#include "imaging/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "support/TestSupport.h"

namespace velmora::test {

std::optional<TRgbaImage> ReadRawRgba(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height) {
    TRgbaImage image{width, height, ReadBytes(file.string())};
    // Widening width first keeps the product from wrapping at 32 bits: 65536 by 65536 would
    // otherwise come to 0 and match an empty file.
    if (image.Pixels.size() != std::size_t{width} * height * 4) {
        return std::nullopt;
    }
    return image;
}

std::optional<TRgbaImage> ReadPngReference(const std::filesystem::path& file) {
    TBitmap bitmap;
    try {
        TFileStream stream(file.string(), TFileMode::fmOpenRead);
        if (!TPNGGraphic::AcceptsStream(stream)) {
            return std::nullopt;
        }
        TPNGGraphic png;
        png.LoadFromStream(stream);
        bitmap.Assign(png);
    } catch (const Exception&) {
        return std::nullopt;
    }
    // Must be read before SetPixelFormat: it decides both the step between pixels and whether
    // alpha comes from the bitmap or is set to 255.
    const bool withAlpha = bitmap.PixelFormat() == TPixelFormat::pf32bit;
    if (!withAlpha) {
        bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    }
    const std::size_t step = withAlpha ? 4 : 3;
    TRgbaImage image{static_cast<std::uint32_t>(bitmap.Width()), static_cast<std::uint32_t>(bitmap.Height()), {}};
    image.Pixels.reserve(std::size_t{image.Width} * image.Height * 4);
    for (int y = 0; y < bitmap.Height(); ++y) {
        const auto row = bitmap.Row(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            const std::uint8_t* p = &row[static_cast<std::size_t>(x) * step];
            image.Pixels.push_back(p[2]);
            image.Pixels.push_back(p[1]);
            image.Pixels.push_back(p[0]);
            image.Pixels.push_back(withAlpha ? p[3] : std::uint8_t{255});
        }
    }
    return image;
}

}  // namespace velmora::test
