/*
 * Refuses a surface whose pixel count or padded byte size passes the limits, working from numbers
 * alone.
 */
#include "platform/Checked.h"

#include "platform/Exceptions.h"

namespace velmora {

void CheckSurfaceSize(std::uint64_t width, std::uint64_t height, std::uint32_t bitsPerPixel) {
    // Bounding the factors first keeps the row arithmetic below 2^38, so only the products with
    // height need CheckedMul.
    if (width > 0xFFFFFFFFu || height > 0xFFFFFFFFu || bitsPerPixel > 64) {
        throw EInvalidGraphic(msg::ImageTooLarge, {width, height});
    }
    const auto pixels = CheckedMul(width, height);
    const std::uint64_t rowBytes = (width * bitsPerPixel + 31) / 32 * 4;
    const auto bytes = pixels ? CheckedMul(rowBytes, height) : std::nullopt;
    if (!pixels || !bytes || *pixels > kMaxSurfacePixels || *bytes > kMaxSurfaceBytes) {
        throw EInvalidGraphic(msg::ImageTooLarge, {width, height});
    }
}

}  // namespace velmora
