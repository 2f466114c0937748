#pragma once
// Vocabulary of the colour engine shared with the readers: colour models,
// conversion options and palette layouts. Numeric values are fixed because
// readers map file codes to them.

#include <cstdint>

#include "platform/ByteSet.h"

namespace velmora {

enum class ColorModel : std::uint8_t {
    Unknown = 0,
    Indexed = 1,
    Gray = 2,
    GrayAlpha = 3,
    Rgb = 4,
    Rgba = 5,
    Bgr = 6,
    Bgra = 7,
    Cmy = 8,
    Cmyk = 9,
    CieLab = 10,
    YCbCr = 11,
    PhotoYcc = 12,
};

// Members of the SourceFlags and TargetFlags option sets (bit numbers).
enum class ConvertOption : std::uint8_t {
    WithAlpha = 0,
    WithGamma = 1,
    ByteSwap = 2,
    FullRangeLightness = 3,
    BiasedChroma = 4,
};

// A one-byte set of ConvertOption members.
using TConvertOptions = TByteSet<ConvertOption>;

enum class PaletteLayout : std::uint8_t {
    Interleaved3x8 = 0,
    Interleaved4x8 = 1,
    Planar3x8 = 2,
    Planar4x8 = 3,
    Interleaved3x16 = 4,
    Interleaved4x16 = 5,
    Planar3x16 = 6,
    Planar4x16 = 7,
};

// PixelFormatFor's side argument.
enum class ConversionSide : std::uint8_t { SourceSide = 0, TargetSide = 1 };

}  // namespace velmora
