/*
 * Creates bitmaps, compares them and supplies their palettes. BitsPerPixel is the base of the size
 * arithmetic: DibStride turns it into the padded row distance, LineBytes into the bytes that hold
 * pixels. Create checks the size before it computes the buffer length, then fixes Stride, on which
 * Row relies from then on.
 */
#include "platform/Dib.h"

#include <algorithm>
#include <cstring>

#include "platform/Checked.h"
#include "platform/Exceptions.h"

namespace velmora {

unsigned BitsPerPixel(TPixelFormat format) {
    switch (format) {
        case TPixelFormat::pf1bit: return 1;
        case TPixelFormat::pf4bit: return 4;
        case TPixelFormat::pf8bit: return 8;
        case TPixelFormat::pf15bit:
        case TPixelFormat::pf16bit: return 16;
        case TPixelFormat::pf24bit: return 24;
        case TPixelFormat::pf32bit: return 32;
        case TPixelFormat::pfCustom: break;
    }
    return 0;
}

bool IsIndexedFormat(TPixelFormat format) {
    return format == TPixelFormat::pf1bit || format == TPixelFormat::pf4bit || format == TPixelFormat::pf8bit;
}

// Entries past the 256th are dropped without an error.
TPalette::TPalette(std::span<const TPaletteEntry> entries)
    : entries_(entries.begin(), entries.begin() + std::min(entries.size(), kMaxPaletteEntries)) {}

HPALETTE CreatePalette(std::span<const TPaletteEntry> entries) {
    return std::make_unique<TPalette>(entries);
}

std::vector<TPaletteEntry> DefaultPalette(TPixelFormat format) {
    switch (format) {
        case TPixelFormat::pf1bit: return {{0, 0, 0, 0}, {255, 255, 255, 0}};
        case TPixelFormat::pf4bit:
            return {{0, 0, 0, 0},       {128, 0, 0, 0},   {0, 128, 0, 0},   {128, 128, 0, 0},
                    {0, 0, 128, 0},     {128, 0, 128, 0}, {0, 128, 128, 0}, {192, 192, 192, 0},
                    {128, 128, 128, 0}, {255, 0, 0, 0},   {0, 255, 0, 0},   {255, 255, 0, 0},
                    {0, 0, 255, 0},     {255, 0, 255, 0}, {0, 255, 255, 0}, {255, 255, 255, 0}};
        case TPixelFormat::pf8bit: {
            std::vector<TPaletteEntry> grey(256);
            for (unsigned i = 0; i < 256; ++i) {
                // Index i becomes grey level i, so a pixel byte reads directly as its brightness.
                const auto v = static_cast<std::uint8_t>(i);
                grey[i] = {v, v, v, 0};
            }
            return grey;
        }
        default: return {};
    }
}

std::size_t DibStride(std::uint32_t width, TPixelFormat format) {
    // Rounds up to whole 32-bit units: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4
    // units, 16 bytes.
    return static_cast<std::size_t>((std::uint64_t{width} * BitsPerPixel(format) + 31) / 32 * 4);
}

bool SamePicture(const TDib& a, const TDib& b) {
    if (a.Width != b.Width || a.Height != b.Height || a.Format != b.Format || a.Palette != b.Palette) {
        return false;
    }
    // Row by row, because one memcmp over the whole buffer would also compare the padding.
    for (std::uint32_t y = 0; y < a.Height; ++y) {
        if (std::memcmp(a.Row(y), b.Row(y), a.LineBytes()) != 0) {
            return false;
        }
    }
    return true;
}

TDib TDib::Create(std::uint32_t width, std::uint32_t height, TPixelFormat format, TFill fill) {
    // pfCustom has 0 bits per pixel, so it would pass the size check and get rows of no bytes.
    if (format == TPixelFormat::pfCustom) {
        throw EInvalidGraphic(msg::InvalidPixelFormat);
    }
    CheckSurfaceSize(width, height, BitsPerPixel(format));
    TDib dib;
    dib.Width = width;
    dib.Height = height;
    dib.Format = format;
    dib.Stride = DibStride(width, format);
    dib.Pixels = TPixelStore(dib.Stride * height, fill);
    const std::size_t lineBytes = dib.LineBytes();
    // An undefined fill leaves the padding unset too, and the pixel writer has no reason to touch
    // it. With 5 pixels at 24 bits, 15 of the 16 bytes hold pixels and the last one is cleared
    // here.
    if (fill == TFill::Undefined && lineBytes < dib.Stride) {
        for (std::uint32_t y = 0; y < height; ++y) {
            std::memset(dib.Row(y) + lineBytes, 0, dib.Stride - lineBytes);
        }
    }
    return dib;
}

}  // namespace velmora
