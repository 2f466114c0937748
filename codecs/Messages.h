/*
 * Holds error texts as inline constexpr pointers to string literals, so the source files that
 * include it share one definition and need no separate one to link; one text belongs to LZ77
 * decoding, the others to JPEG.
 */
#pragma once
// The decoder message texts of the program's string table.

namespace velmora::msg {

inline constexpr const char* LZ77Error = "LZ77 decompression error.";
inline constexpr const char* JpegStripSize = "Improper JPEG strip/tile size.";
inline constexpr const char* JpegComponentCount = "Improper JPEG component count.";
inline constexpr const char* JpegDataPrecision = "Improper JPEG data precision.";
inline constexpr const char* JpegSamplingFactors = "Improper JPEG sampling factors.";
inline constexpr const char* JpegBogusTables = "Bogus JPEG tables field.";
inline constexpr const char* JpegFractionalScanline = "Fractional JPEG scanline unsupported.";
inline constexpr const char* JpegUnexpectedEnd = "JPEG decompression error. Unexpected end of input.";

}  // namespace velmora::msg
