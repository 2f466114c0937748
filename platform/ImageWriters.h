#pragma once
// The copy's other formats, each written by its Debian library from a pf24bit
// picture (rows blue, green, red) into memory, with profile, when not empty,
// as the container's ICC colour profile. A library's refusal raises
// EInvalidGraphic with its text; an empty picture raises too.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/Dib.h"

namespace velmora {

// The largest side WebP can hold.
inline constexpr std::uint32_t kMaxWebpSide = 16383;

// Lossy WebP (libwebp) at quality 1..100 as libwebp's quality factor.
std::vector<std::uint8_t> EncodeWebp(const TDib& image, int quality, std::span<const std::uint8_t> profile = {});

// AVIF (libheif with its AV1 encoder) at quality 1..100 as libheif's lossy
// quality; exif (starting with its TIFF header) and xmp go in as the
// container's metadata items when not empty.
std::vector<std::uint8_t> EncodeAvif(const TDib& image, int quality, std::span<const std::uint8_t> profile = {},
                                     std::span<const std::uint8_t> exif = {}, std::span<const std::uint8_t> xmp = {});

// PNG (libpng), 8-bit RGB, lossless. A profile libpng refuses raises
// EColorConversionError with its reason, so the copy can go without it.
std::vector<std::uint8_t> EncodePng(const TDib& image, std::span<const std::uint8_t> profile = {});

}  // namespace velmora
