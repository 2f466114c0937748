#pragma once
// Pixel storage of a device-independent bitmap: the pixel formats, the
// palette object behind a palette handle, and rows padded to 4 bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/PixelStore.h"

namespace velmora {

enum class TPixelFormat : std::uint8_t {
    pf1bit,
    pf4bit,
    pf8bit,
    pf15bit,  // 5-5-5 little-endian words, blue in the low bits
    pf16bit,  // 5-6-5 little-endian words, blue in the low bits
    pf24bit,  // bytes blue, green, red
    pf32bit,  // bytes blue, green, red, fourth byte
    pfCustom,
};

// Bits per pixel of a format; 0 for pfCustom.
unsigned BitsPerPixel(TPixelFormat format);
bool IsIndexedFormat(TPixelFormat format);

struct TPaletteEntry {
    std::uint8_t peRed = 0;
    std::uint8_t peGreen = 0;
    std::uint8_t peBlue = 0;
    std::uint8_t peFlags = 0;
    friend bool operator==(const TPaletteEntry&, const TPaletteEntry&) = default;
};

inline constexpr std::size_t kMaxPaletteEntries = 256;

// The object behind a palette handle: entries in order, at most 256.
class TPalette {
public:
    TPalette() = default;
    explicit TPalette(std::span<const TPaletteEntry> entries);
    const std::vector<TPaletteEntry>& Entries() const { return entries_; }
    std::size_t Count() const { return entries_.size(); }

private:
    std::vector<TPaletteEntry> entries_;
};

// A palette handle owns its palette; a bitmap that takes it over owns it then.
using HPALETTE = std::unique_ptr<TPalette>;

// Makes a palette from the first min(count, 256) entries.
HPALETTE CreatePalette(std::span<const TPaletteEntry> entries);

// The palette an indexed bitmap without palette is read with: black and
// white, the 16 standard colours, or a 256-level grey ramp; empty for the
// other formats.
std::vector<TPaletteEntry> DefaultPalette(TPixelFormat format);

// Row distance of a bitmap row: whole 32-bit units.
std::size_t DibStride(std::uint32_t width, TPixelFormat format);

// Pixel rows stored top-down at a constant positive distance, zero-filled
// when created unless the creator writes every pixel itself (the padding at
// row ends is cleared either way). Sizes are checked against the surface
// limits on creation.
struct TDib {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    TPixelFormat Format = TPixelFormat::pf24bit;
    std::size_t Stride = 0;
    TPixelStore Pixels;
    std::vector<TPaletteEntry> Palette;

    // Raises EInvalidGraphic for pfCustom or a surface beyond the limits.
    static TDib Create(std::uint32_t width, std::uint32_t height, TPixelFormat format, TFill fill = TFill::Zero);

    bool Empty() const { return Width == 0 || Height == 0; }
    std::uint8_t* Row(std::uint32_t y) { return Pixels.data() + y * Stride; }
    const std::uint8_t* Row(std::uint32_t y) const { return Pixels.data() + y * Stride; }
    // Bytes of a row that hold pixels (without the padding).
    std::size_t LineBytes() const { return (std::size_t{Width} * BitsPerPixel(Format) + 7) / 8; }
};

// The same picture: size, format, palette and the pixel bytes of every row
// (the padding at row ends is no part of it).
bool SamePicture(const TDib& a, const TDib& b);

}  // namespace velmora
