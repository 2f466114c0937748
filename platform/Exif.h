#pragma once
// Camera orientation from EXIF data: a bounded reader of the one tag needed.

#include <cstdint>
#include <span>

namespace velmora {

// EXIF orientation values: how the stored rows must be turned to stand
// upright (1 = as stored).
inline constexpr int kOrientationUnknown = 0;

// The Orientation tag (1..8) of IFD0 of a TIFF-structured block (EXIF's
// payload after "Exif\0\0"); kOrientationUnknown when it is missing, out of
// range or the block is malformed. Never raises.
int ExifOrientation(std::span<const std::uint8_t> tiff);

// The orientation in a JPEG file's first "Exif" APP1 segment before the scan;
// kOrientationUnknown without one. Never raises.
int JpegExifOrientation(std::span<const std::uint8_t> jpeg);

}  // namespace velmora
