#pragma once
// The bitmap surface every reader fills and the resampler and JPEG encoder
// work on: size, pixel format, palette and rows at a constant distance.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "imaging/Graphic.h"
#include "platform/Dib.h"

namespace velmora {

class TBitmap : public TGraphic {
public:
    static const TGraphicClass Class;
    static std::unique_ptr<TGraphic> CreateInstance();

    TBitmap() = default;

    const TGraphicClass& ClassType() const override { return Class; }
    bool Empty() const override { return dib_.Empty(); }
    int Width() const override { return static_cast<int>(dib_.Width); }
    int Height() const override { return static_cast<int>(dib_.Height); }

    // Resizing keeps the pixel format and the pixels that still fit; new
    // pixels are 0. Negative sizes raise EInvalidGraphic.
    void SetWidth(int width) { SetSize(width, Height()); }
    void SetHeight(int height) { SetSize(Width(), height); }
    void SetSize(int width, int height);

    TPixelFormat PixelFormat() const { return dib_.Format; }
    // Converts the existing pixels; pfCustom raises "Invalid pixel format".
    void SetPixelFormat(TPixelFormat format);

    // First byte of a row; rows outside 0..Height-1 raise
    // "Scan line index out of range".
    std::uint8_t* ScanLine(int row);
    const std::uint8_t* ScanLine(int row) const;
    // The pixel bytes of a row (without padding), bounds-checked like ScanLine.
    std::span<std::uint8_t> Row(int row) { return {ScanLine(row), dib_.LineBytes()}; }
    std::span<const std::uint8_t> Row(int row) const { return {ScanLine(row), dib_.LineBytes()}; }
    std::size_t RowStride() const { return dib_.Stride; }
    std::size_t LineBytes() const { return dib_.LineBytes(); }

    // The palette: entries in order; empty when the bitmap has none.
    const std::vector<TPaletteEntry>& PaletteEntries() const { return dib_.Palette; }
    // Attaches a palette; the bitmap takes the handle over. A null handle
    // removes the palette.
    void SetPalette(HPALETTE palette);

    // Drops the image: the bitmap becomes empty (0 x 0) without a palette and
    // keeps its pixel format.
    void ReleaseImage();

    void Assign(const TGraphic& source) override;
    // Loads a Windows bitmap file.
    void LoadFromStream(TStream& stream) override;

    const TDib& Dib() const { return dib_; }
    // Takes over decoded pixels (used by the JPEG class and bitmap loading).
    void AdoptDib(TDib dib) { dib_ = std::move(dib); }

private:
    TDib dib_ = TDib::Create(0, 0, TPixelFormat::pf24bit);
};

}  // namespace velmora
