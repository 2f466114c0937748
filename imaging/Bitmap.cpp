/*
 * Keeps a picture in one surface, dib_, which resizing, converting, loading and releasing replace
 * as a whole. Row pointers from ScanLine point into that surface, so fetch them again after any of
 * these calls. A replacement is built before it is assigned, so a throw while building leaves the
 * old picture in place.
 */
#include "imaging/Bitmap.h"

#include <algorithm>
#include <cstring>

#include "imaging/PixelConversion.h"
#include "platform/BmpCodec.h"
#include "platform/Exceptions.h"

namespace velmora {

const TGraphicClass TBitmap::Class{"TBitmap", &TGraphic::Class, &TBitmap::CreateInstance, nullptr};

std::unique_ptr<TGraphic> TBitmap::CreateInstance() {
    return std::make_unique<TBitmap>();
}

void TBitmap::SetSize(int width, int height) {
    if (width < 0 || height < 0) {
        throw EInvalidGraphic(msg::InvalidImageSize, {width, height});
    }
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    if (w == dib_.Width && h == dib_.Height) {
        return;
    }
    TDib resized = TDib::Create(w, h, dib_.Format);
    // Moved only after Create has returned, so a throw there does not cost the bitmap its palette.
    resized.Palette = std::move(dib_.Palette);
    // The last byte of a packed row may also hold pixels past the kept width;
    // they are cleared, so that widening later brings zeros back.
    const std::size_t keptBits = std::size_t{std::min(w, dib_.Width)} * BitsPerPixel(dib_.Format);
    const std::size_t bytes = (keptBits + 7) / 8;
    // Pixels fill a byte from the top bit. Ten kept 1-bit pixels need 2 bytes, and 0xFF00 >> 2 cut
    // to a byte is 0xC0, the top two bits; a full last byte gives 0xFF.
    const auto lastByteMask = static_cast<std::uint8_t>(0xFF00u >> (keptBits % 8 == 0 ? 8 : keptBits % 8));
    const std::uint32_t rows = std::min(h, dib_.Height);
    // The test on bytes keeps bytes - 1 from wrapping when the old or new width is 0.
    for (std::uint32_t y = 0; y < rows && bytes > 0; ++y) {
        std::memcpy(resized.Row(y), dib_.Row(y), bytes);
        resized.Row(y)[bytes - 1] &= lastByteMask;
    }
    dib_ = std::move(resized);
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
    if (format == TPixelFormat::pfCustom) {
        throw EInvalidGraphic(msg::InvalidPixelFormat);
    }
    if (format == dib_.Format) {
        return;
    }
    dib_ = ConvertDib(dib_, format);
}

std::uint8_t* TBitmap::ScanLine(int row) {
    if (row < 0 || static_cast<std::uint32_t>(row) >= dib_.Height) {
        throw EInvalidGraphic(msg::ScanLineOutOfRange);
    }
    return dib_.Row(static_cast<std::uint32_t>(row));
}

const std::uint8_t* TBitmap::ScanLine(int row) const {
    if (row < 0 || static_cast<std::uint32_t>(row) >= dib_.Height) {
        throw EInvalidGraphic(msg::ScanLineOutOfRange);
    }
    return dib_.Row(static_cast<std::uint32_t>(row));
}

void TBitmap::SetPalette(HPALETTE palette) {
    if (palette) {
        // Only the colour table changes; the pixels keep their indexes and so show the new
        // entries.
        dib_.Palette = palette->Entries();
    } else {
        dib_.Palette.clear();
    }
}

void TBitmap::ReleaseImage() {
    dib_ = TDib::Create(0, 0, dib_.Format);
}

void TBitmap::Assign(const TGraphic& source) {
    if (&source == this) {
        return;
    }
    // This also matches classes derived from TBitmap. Only the surface is taken: load warnings,
    // colour profile and embedded metadata of this object stay as they were.
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(&source)) {
        dib_ = bitmap->dib_;
        return;
    }
    TGraphic::Assign(source);
}

void TBitmap::LoadFromStream(TStream& stream) {
    dib_ = LoadBmp(stream);
}

}  // namespace velmora
