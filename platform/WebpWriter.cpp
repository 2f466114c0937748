/*
 * Encodes a 24-bit surface as lossy WebP in memory and, when a colour profile is given, wraps the
 * result in a second step. Format and size are checked before the library is called, and failures
 * leave as EInvalidGraphic. The library allocates its own output, so each buffer gets an owner
 * before its status is looked at, and the bytes are copied into a vector before that owner frees
 * them.
 */
#include <webp/encode.h>
#include <webp/mux.h>

#include <memory>

#include "platform/Exceptions.h"
#include "platform/ImageWriters.h"

namespace velmora {
namespace {

struct TMuxDeleter {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};

// The simple file (RIFF, VP8) becomes the extended one (VP8X, ICCP, VP8),
// which only the mux knows how to lay out.
std::vector<std::uint8_t> WithProfile(std::span<const std::uint8_t> simple, std::span<const std::uint8_t> profile) {
    const WebPData bitstream{simple.data(), simple.size()};
    // The 0 tells the mux to refer to the bytes instead of copying them, here and for the profile
    // below. Both spans must therefore stay alive until the file is assembled.
    const std::unique_ptr<WebPMux, TMuxDeleter> mux(WebPMuxCreate(&bitstream, 0));
    const WebPData icc{profile.data(), profile.size()};
    if (!mux || WebPMuxSetChunk(mux.get(), "ICCP", &icc, 0) != WEBP_MUX_OK) {
        throw EInvalidGraphic("The WebP encoder failed to add the colour profile");
    }
    // Starts out zeroed, so that clearing it is harmless when the assembly fails before it fills
    // anything in.
    WebPData assembled{};
    const WebPMuxError status = WebPMuxAssemble(mux.get(), &assembled);
    // WebPDataClear frees the bytes and not the struct, which lives on the stack. Being declared
    // after the struct, the owner is destroyed before it.
    const std::unique_ptr<WebPData, decltype(&WebPDataClear)> owned(&assembled, &WebPDataClear);
    if (status != WEBP_MUX_OK || assembled.bytes == nullptr) {
        throw EInvalidGraphic("The WebP encoder failed to add the colour profile");
    }
    return {assembled.bytes, assembled.bytes + assembled.size};
}

}  // namespace

std::vector<std::uint8_t> EncodeWebp(const TDib& image, int quality, std::span<const std::uint8_t> profile) {
    // The encoder call below reads three bytes per pixel, blue first; another layout would be
    // misread.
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
    // Taken over before the test, so the throw below frees whatever the encoder left.
    const std::unique_ptr<std::uint8_t, decltype(&WebPFree)> owned(output, &WebPFree);
    if (size == 0 || output == nullptr) {
        throw EInvalidGraphic("The WebP encoder failed");
    }
    if (!profile.empty()) {
        // The span borrows the encoder's buffer, which stays owned here until the finished copy is
        // returned.
        return WithProfile({output, size}, profile);
    }
    return {output, output + size};
}

}  // namespace velmora
