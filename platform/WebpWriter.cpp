#include <webp/encode.h>

#include <memory>

#include "platform/Exceptions.h"
#include "platform/ImageWriters.h"

namespace velmora {

std::vector<std::uint8_t> EncodeWebp(const TDib& image, int quality) {
    if (image.Empty() || image.Format != TPixelFormat::pf24bit) {
        throw EInvalidGraphic(msg::InvalidPixelFormat);
    }
    if (image.Width > kMaxWebpSide || image.Height > kMaxWebpSide) {
        throw EInvalidGraphic("WebP holds at most " + std::to_string(kMaxWebpSide) + " x " +
                              std::to_string(kMaxWebpSide) + " pixels, not " + std::to_string(image.Width) + " x " +
                              std::to_string(image.Height));
    }
    std::uint8_t* output = nullptr;
    // The library reads width x height rows of Stride bytes, all inside the surface.
    const std::size_t size =
        WebPEncodeBGR(image.Pixels.data(), static_cast<int>(image.Width), static_cast<int>(image.Height),
                      static_cast<int>(image.Stride), static_cast<float>(quality), &output);
    const std::unique_ptr<std::uint8_t, decltype(&WebPFree)> owned(output, &WebPFree);
    if (size == 0 || output == nullptr) {
        throw EInvalidGraphic("The WebP encoder failed");
    }
    return {output, output + size};
}

}  // namespace velmora
