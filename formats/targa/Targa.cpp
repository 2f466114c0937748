// Targa layout: an 18-byte little-endian header, the image ID, the colour map
// and the pixel rows, bottom row first unless descriptor bit 5 is set. Grey
// files of 16 bits hold grey and alpha bytes; the grey is kept.
//
// What a hostile file can do: claim a size of 0 or up to 65535 x 65535, a
// colour map far longer than 256 entries, run-length packets that run past
// the row or stop in the middle of it, and end anywhere. Sizes are checked
// before anything is allocated; the decoder is bounded by the row and by the
// bytes actually read.

#include "formats/targa/Targa.h"

#include <array>
#include <span>
#include <vector>

#include "codecs/TargaRle.h"
#include "color/ColorManager.h"
#include "formats/Messages.h"
#include "platform/ByteCursor.h"
#include "platform/Checked.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace velmora {

VELMORA_READER_CLASS(TTargaGraphic, TargaClass)

namespace {

constexpr std::size_t kHeaderSize = 18;
constexpr const char* kFormatName = "TGA";

struct TTargaHeader {
    std::uint8_t IdLength = 0;
    std::uint8_t ColorMapType = 0;
    std::uint8_t ImageType = 0;
    std::uint16_t FirstEntry = 0;
    std::uint16_t MapLength = 0;
    std::uint8_t MapEntrySize = 0;
    std::uint16_t Width = 0;
    std::uint16_t Height = 0;
    std::uint8_t PixelSize = 0;
    std::uint8_t Descriptor = 0;

    bool TopDown() const { return (Descriptor & 0x20) != 0; }
    bool IsGray() const { return ImageType == 3 || ImageType == 11; }
    bool IsRle() const { return ImageType >= 9; }
    bool IsGrayAlpha() const { return IsGray() && PixelSize == 16; }
};

TTargaHeader ParseHeader(std::span<const std::uint8_t, kHeaderSize> bytes) {
    TByteCursor cursor(bytes);
    TTargaHeader h;
    h.IdLength = cursor.U8();
    h.ColorMapType = cursor.U8();
    h.ImageType = cursor.U8();
    h.FirstEntry = cursor.U16LE();
    h.MapLength = cursor.U16LE();
    h.MapEntrySize = cursor.U8();
    cursor.Skip(4);  // x and y origin
    h.Width = cursor.U16LE();
    h.Height = cursor.U16LE();
    h.PixelSize = cursor.U8();
    h.Descriptor = cursor.U8();
    return h;
}

TTargaHeader ReadHeader(TStream& stream) {
    std::array<std::uint8_t, kHeaderSize> bytes{};
    stream.ReadBuffer(bytes.data(), bytes.size());
    return ParseHeader(bytes);
}

bool IsPixelSize(std::uint8_t bits) {
    return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

bool IsTrueColorSize(std::uint8_t bits) {
    return bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// The fields the content test checks. Common writers store an entry size of
// 0 when there is no colour map; that is accepted only where the pixel size
// fits the image type, so the bytes of later formats' files stay unclaimed.
bool IsAcceptedHeader(const TTargaHeader& h) {
    const bool knownType = h.ImageType <= 3 || (h.ImageType >= 9 && h.ImageType <= 11);
    const bool withoutMap = h.MapEntrySize == 0 && h.ColorMapType == 0 &&
                            ((h.IsGray() && (h.PixelSize == 8 || h.PixelSize == 16)) ||
                             ((h.ImageType == 2 || h.ImageType == 10) && IsTrueColorSize(h.PixelSize)));
    return knownType && h.ColorMapType <= 1 && (IsTrueColorSize(h.MapEntrySize) || withoutMap) &&
           IsPixelSize(h.PixelSize);
}

std::size_t BytesPerPixel(std::uint8_t pixelSize) {
    return (pixelSize + 1u) / 8u;
}

// 15- and 16-bit map entries: little-endian words, blue in bits 0-4.
HPALETTE BuildWordPalette(std::span<const std::uint8_t> map, std::size_t count) {
    std::vector<TPaletteEntry> entries(std::min(count, kMaxPaletteEntries));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const unsigned v = map[2 * i] | (map[2 * i + 1] << 8u);
        entries[i] = {static_cast<std::uint8_t>(((v >> 10) & 31u) << 3), static_cast<std::uint8_t>(((v >> 5) & 31u) << 3),
                      static_cast<std::uint8_t>((v & 31u) << 3), 0};
    }
    return CreatePalette(entries);
}

}  // namespace

bool TTargaGraphic::AcceptsStream(TStream& stream) {
    if (stream.Remaining() <= static_cast<std::int64_t>(kHeaderSize)) {
        return false;
    }
    std::array<std::uint8_t, kHeaderSize> bytes{};
    return stream.Peek(bytes.data(), bytes.size()) && IsAcceptedHeader(ParseHeader(bytes));
}

bool TTargaGraphic::ProbeProperties(TStream& stream, std::uint32_t imageIndex) {
    TVuvaradEzGraphic::ProbeProperties(stream, imageIndex);
    const TTargaHeader h = ReadHeader(stream);
    ImageInfo.Width = h.Width;
    ImageInfo.Height = h.Height;
    ImageInfo.SampleBits = 8;
    switch (h.IsGrayAlpha() ? 0 : h.PixelSize) {
        case 0:
            // Counted as one sample like PNG's grey+alpha: the alpha is dropped.
            ImageInfo.SampleCount = 1;
            ImageInfo.ColorModel = ColorModel::GrayAlpha;
            ImageInfo.AlphaPresent = true;
            break;
        case 8:
            ImageInfo.SampleCount = 1;
            ImageInfo.ColorModel = h.IsGray() ? ColorModel::Gray : ColorModel::Indexed;
            break;
        case 15:
        case 16:
            ImageInfo.ColorModel = ColorModel::Rgb;
            ImageInfo.SampleBits = 5;
            ImageInfo.SampleCount = 3;
            break;
        case 24:
            ImageInfo.ColorModel = ColorModel::Rgb;
            ImageInfo.SampleCount = 3;
            break;
        case 32:
            ImageInfo.ColorModel = ColorModel::Rgba;
            ImageInfo.SampleCount = 4;
            // The descriptor's attribute bits say whether the fourth byte is alpha.
            ImageInfo.AlphaPresent = (h.Descriptor & 0x0F) != 0;
            break;
        default: break;
    }
    ImageInfo.PixelBits = static_cast<std::uint8_t>(ImageInfo.SampleCount * ImageInfo.SampleBits);
    ImageInfo.CompressionKind = h.IsRle() ? CompressionKind::Rle : CompressionKind::None;
    return IsAcceptedHeader(h) && h.Width > 0 && h.Height > 0;
}

void TTargaGraphic::LoadFromStream(TStream& stream) {
    if (!BeginLoad(stream, msg::Preparing)) {
        RaiseFormatError(msg::InvalidImage, {kFormatName});
    }
    const std::uint32_t width = ImageInfo.Width;
    const std::uint32_t height = ImageInfo.Height;
    const TTargaHeader h = ReadHeader(stream);
    stream.Seek(h.IdLength, TSeekOrigin::soCurrent);

    TColorManager& converter = PixelConverter();
    converter.SetSourceSampleCount(ImageInfo.SampleCount);
    converter.SetTargetSampleCount(ImageInfo.SampleCount);
    converter.SetSourceColorModel(h.IsGrayAlpha() ? ColorModel::Gray : ImageInfo.ColorModel);
    converter.SourceFlags = {};
    converter.SetTargetColorModel(ColorModel::Bgr);
    converter.SetSourceSampleBits(ImageInfo.SampleBits);
    converter.SetTargetSampleBits(ImageInfo.SampleBits);
    SetPixelFormat(converter.PixelFormatFor(ConversionSide::TargetSide));
    // Sized before the colour map is read, so a picture too large for a
    // surface is refused before a short map is noticed; the palette reaches
    // the rows whenever it is set.
    SizeRows(width, height);

    if (h.IsGray()) {
        // A colour map in a grey file is not skipped: its bytes count as pixels.
        SetPalette(converter.BuildGrayPalette(false));
    } else if (h.ColorMapType == 1) {
        std::vector<std::uint8_t> map(std::size_t{h.MapLength} * BytesPerPixel(h.MapEntrySize));
        stream.ReadBuffer(map.data(), map.size());
        const std::uint32_t count = h.MapLength;
        switch (h.MapEntrySize) {
            case 24:
                SetPalette(converter.BuildColorPalette({map}, PaletteLayout::Interleaved3x8, count, true));
                break;
            case 32:
                SetPalette(converter.BuildColorPalette({map}, PaletteLayout::Interleaved4x8, count, true));
                break;
            default: SetPalette(BuildWordPalette(map, count)); break;
        }
    }
    EndProgress();
    StartProgress(msg::Transfering);

    const std::size_t rowSize = std::size_t{width} * BytesPerPixel(h.PixelSize);
    // Grey+alpha rows are read whole beside the surface, then their grey taken.
    std::vector<std::uint8_t> pairs(h.IsGrayAlpha() ? rowSize : 0);
    const auto bitmapRow = [&](std::uint32_t r) {
        return pairs.empty() ? RowTarget(h.TopDown() ? r : height - 1 - r).first(rowSize)
                             : std::span<std::uint8_t>(pairs);
    };
    const auto finishRow = [&](std::uint32_t r) {
        if (!pairs.empty()) {
            const auto grey = RowTarget(h.TopDown() ? r : height - 1 - r);
            for (std::uint32_t x = 0; x < width; ++x) {
                grey[x] = pairs[2 * std::size_t{x}];
            }
        }
        RowProgress(r, height);
    };
    if (h.ImageType == 0) {
        // No pixel data: the picture stays black.
    } else if (!h.IsRle()) {
        for (std::uint32_t r = 0; r < height; ++r) {
            const auto row = bitmapRow(r);
            stream.ReadBuffer(row.data(), row.size());
            finishRow(r);
        }
    } else {
        // Twice a row holds any row's packets, even 1-pixel runs of 8-bit pixels.
        TTargaRLEDecoder decoder(h.PixelSize);
        std::vector<std::uint8_t> packed(2 * rowSize);
        for (std::uint32_t r = 0; r < height; ++r) {
            const std::size_t got = stream.Read(packed.data(), packed.size());
            const std::uint8_t* source = packed.data();
            std::uint8_t* target = bitmapRow(r).data();
            decoder.Unpack(source, target, static_cast<std::int32_t>(got), static_cast<std::int32_t>(width));
            const auto consumed = static_cast<std::int64_t>(source - packed.data());
            stream.Seek(consumed - static_cast<std::int64_t>(got), TSeekOrigin::soCurrent);
            if (decoder.PixelsWritten() < width) {
                // The packets ended early, as stored rows that end early do.
                throw EReadError(msg::StreamReadError);
            }
            finishRow(r);
        }
    }
    EndProgress();
}

void TTargaGraphic::SaveToStream(TStream& stream) const {
    TBitmap converted;
    const TBitmap* image = this;
    TPixelFormat format = PixelFormat();
    if (format != TPixelFormat::pf8bit && format != TPixelFormat::pf15bit && format != TPixelFormat::pf24bit &&
        format != TPixelFormat::pf32bit) {
        converted.Assign(*this);
        converted.SetPixelFormat(TPixelFormat::pf24bit);
        image = &converted;
        format = TPixelFormat::pf24bit;
    }
    const int width = image->Width();
    const int height = image->Height();
    if (width > 0xFFFF || height > 0xFFFF) {
        throw EInvalidGraphic(msg::InvalidImageSize, {width, height});
    }
    const bool mapped = format == TPixelFormat::pf8bit;
    std::vector<TPaletteEntry> palette = image->PaletteEntries();
    if (mapped && palette.empty()) {
        // What an 8-bit bitmap without a palette shows: a grey ramp.
        for (unsigned i = 0; i < 256; ++i) {
            const auto v = static_cast<std::uint8_t>(i);
            palette.push_back({v, v, v, 0});
        }
    }
    const std::uint8_t pixelSize = format == TPixelFormat::pf15bit ? 16 : static_cast<std::uint8_t>(BitsPerPixel(format));
    const auto lo = [](int v) { return static_cast<std::uint8_t>(v & 0xFF); };
    const auto hi = [](int v) { return static_cast<std::uint8_t>((v >> 8) & 0xFF); };
    const int mapLength = mapped ? static_cast<int>(palette.size()) : 0;
    const std::array<std::uint8_t, kHeaderSize> header{
        0, mapped ? std::uint8_t{1} : std::uint8_t{0}, mapped ? std::uint8_t{9} : std::uint8_t{10}, 0, 0,
        lo(mapLength), hi(mapLength), mapped ? std::uint8_t{24} : std::uint8_t{0}, 0, 0, 0, 0,
        lo(width), hi(width), lo(height), hi(height), pixelSize,
        static_cast<std::uint8_t>(0x20 | (format == TPixelFormat::pf32bit ? 8 : 0))};
    stream.WriteBuffer(header.data(), header.size());
    for (const TPaletteEntry& e : palette) {
        if (!mapped) {
            break;
        }
        const std::array<std::uint8_t, 3> entry{e.peBlue, e.peGreen, e.peRed};
        stream.WriteBuffer(entry.data(), entry.size());
    }
    TTargaRLEDecoder encoder(pixelSize);
    std::vector<std::uint8_t> packed(encoder.MaxPackedSize(static_cast<std::uint32_t>(width)));
    for (int y = 0; y < height; ++y) {
        std::uint32_t stored = 0;
        encoder.Pack(image->Row(y).data(), packed.data(), static_cast<std::uint32_t>(width), stored);
        stream.WriteBuffer(packed.data(), stored);
    }
}

}  // namespace velmora
