#pragma once
// Loading TIFF bytes built in code and looking at the result as the
// pipeline's 24-bit copy shows it.

#include <memory>
#include <string>
#include <vector>

#include "formats/tiff/Tiff.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace velmora::test {

// at: how many bytes of other data stand in the stream before the file.
inline std::unique_ptr<TTIFFGraphic> LoadTiff(const std::vector<std::uint8_t>& file, std::size_t at = 0) {
    TMemoryStream stream;
    if (at > 0) {
        const std::vector<std::uint8_t> before(at, 0xEE);
        stream.Write(before.data(), before.size());
    }
    stream.Write(file.data(), file.size());
    stream.SetPosition(static_cast<std::int64_t>(at));
    auto tiff = std::make_unique<TTIFFGraphic>();
    tiff->LoadFromStream(stream);
    return tiff;
}

// The message the load raises, or "loaded".
inline std::string TiffLoadError(const std::vector<std::uint8_t>& file) {
    try {
        LoadTiff(file);
    } catch (const Exception& e) {
        return e.Message();
    }
    return "loaded";
}

// Red, green and blue of every pixel, rows top first.
inline std::vector<std::uint8_t> RgbOf(const TBitmap& image) {
    TBitmap copy;
    copy.Assign(image);
    copy.SetPixelFormat(TPixelFormat::pf24bit);
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < copy.Height(); ++y) {
        const auto row = copy.Row(y);
        for (int x = 0; x < copy.Width(); ++x) {
            rgb.insert(rgb.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
        }
    }
    return rgb;
}

}  // namespace velmora::test
