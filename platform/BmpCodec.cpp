#include "platform/BmpCodec.h"

// File layout: a 14-byte file header ("BM", file size, the offset of the
// pixel data), an info header whose size names its kind (12 OS/2 core, 16 or
// 64 OS/2 2.x, 40 info, 52/56 info with masks, 108 V4, 124 V5), bit-field
// masks after a 40-byte header, a colour table, then the rows: bottom-up
// unless the height is negative, each padded to 4 bytes, or an RLE stream.
//
// What a hostile file can do: claim huge sizes or colour tables, point the
// pixel offset into the headers or past the end, stop early, or steer RLE
// runs and deltas off the image. Sizes are checked before anything is
// allocated, uncompressed rows must be present in full before the surface
// (or, when the rows go to a sink, the first band) is made, and every RLE
// write is clipped to the surface.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "platform/BmpHeader.h"
#include "platform/BmpRle.h"
#include "platform/ByteCursor.h"
#include "platform/Checked.h"
#include "platform/Exceptions.h"

namespace velmora {

using bmp::BI_ALPHABITFIELDS;
using bmp::BI_BITFIELDS;
using bmp::BI_RLE4;
using bmp::BI_RLE8;
using bmp::RaiseInvalidBitmap;
using bmp::ReadExact;
using bmp::TBmpHeader;
using bmp::TChannelMasks;

namespace {

// Bit fields that do not match a surface format are converted: their fields
// are widened or narrowed to 8 bits.
struct TChannel {
    std::uint32_t Mask = 0;
    unsigned Shift = 0;
    unsigned Bits = 0;
    std::array<std::uint8_t, 256> Scale{};  // field value -> 8 bits, for Bits <= 8

    explicit TChannel(std::uint32_t mask) : Mask(mask) {
        if (mask == 0) {
            return;
        }
        Shift = static_cast<unsigned>(std::countr_zero(mask));
        Bits = static_cast<unsigned>(std::popcount(mask));
        if (Bits <= 8) {
            // Repeat the field's bits downwards, so the largest value gives
            // 255 (5 bits: v << 3 | v >> 2).
            for (unsigned v = 0; v < (1u << Bits); ++v) {
                unsigned scaled = 0;
                for (int shift = 8 - static_cast<int>(Bits); shift > -static_cast<int>(Bits);
                     shift -= static_cast<int>(Bits)) {
                    scaled |= shift >= 0 ? v << shift : v >> -shift;
                }
                Scale[v] = static_cast<std::uint8_t>(scaled);
            }
        }
    }

    std::uint8_t Get(std::uint32_t pixel) const {
        const std::uint32_t v = (pixel & Mask) >> Shift;
        return Bits <= 8 ? Scale[v] : static_cast<std::uint8_t>(v >> (Bits - 8));
    }
};

struct TMaskConverter {
    TChannel Red, Green, Blue, Alpha;
    unsigned SourceBytes;  // 2 or 4
    unsigned TargetBytes;  // 3 or 4

    void Convert(const std::uint8_t* source, std::uint8_t* target, std::uint32_t width) const {
        for (std::uint32_t x = 0; x < width; ++x, source += SourceBytes, target += TargetBytes) {
            std::uint32_t pixel = source[0] | (std::uint32_t{source[1]} << 8);
            if (SourceBytes == 4) {
                pixel |= (std::uint32_t{source[2]} << 16) | (std::uint32_t{source[3]} << 24);
            }
            target[0] = Blue.Get(pixel);
            target[1] = Green.Get(pixel);
            target[2] = Red.Get(pixel);
            if (TargetBytes == 4) {
                target[3] = Alpha.Get(pixel);
            }
        }
    }
};

constexpr TChannelMasks kMasks555{0x7C00, 0x03E0, 0x001F, 0};
constexpr TChannelMasks kMasks565{0xF800, 0x07E0, 0x001F, 0};

bool SameMasks(const TChannelMasks& a, const TChannelMasks& b) {
    return a.Red == b.Red && a.Green == b.Green && a.Blue == b.Blue && a.Alpha == b.Alpha;
}

// The surface format the platform bitmap gives each kind of file; masks
// that match no 16-bit surface format are converted to 24 or 32 bits.
TPixelFormat ChooseFormat(const TBmpHeader& h, bool useMasks) {
    switch (h.BitCount) {
        case 1: return TPixelFormat::pf1bit;
        case 4: return TPixelFormat::pf4bit;
        case 8: return TPixelFormat::pf8bit;
        case 16:
            if (!useMasks || SameMasks(h.Masks, kMasks555)) {
                return TPixelFormat::pf15bit;
            }
            if (SameMasks(h.Masks, kMasks565)) {
                return TPixelFormat::pf16bit;
            }
            return h.Masks.Alpha != 0 ? TPixelFormat::pf32bit : TPixelFormat::pf24bit;
        case 24: return TPixelFormat::pf24bit;
        default: return TPixelFormat::pf32bit;
    }
}

// Reads the colour table; entries the file leaves out are black, and a file
// without any table gets the default palette of its depth.
std::vector<TPaletteEntry> ReadPalette(TStream& stream, std::uint32_t count, bool coreTable, TPixelFormat format) {
    if (count == 0) {
        return DefaultPalette(format);
    }
    const std::size_t entrySize = coreTable ? 3 : 4;
    std::array<std::uint8_t, kMaxPaletteEntries * 4> bytes{};
    ReadExact(stream, std::span(bytes).first(count * entrySize));
    std::vector<TPaletteEntry> palette(std::size_t{1} << BitsPerPixel(format));
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = bytes.data() + i * entrySize;
        palette[i] = {e[2], e[1], e[0], 0};
    }
    return palette;
}

// Rows handed to a sink are gathered in a band of about this size.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;

// With a sink, streamed tells whether the rows went there; the answer then
// holds none.
TDib LoadBitmap(TStream& stream, TRowSink* sink, bool& streamed) {
    const std::int64_t start = stream.Position();
    TBmpHeader h = bmp::ReadHeader(stream);
    bmp::CheckHeader(h);

    // After a 40-byte header the masks follow it; larger headers hold them.
    std::uint32_t maskBytes = 0;
    const bool useMasks = h.Compression == BI_BITFIELDS || h.Compression == BI_ALPHABITFIELDS;
    if (useMasks && !h.HeaderHasMasks) {
        maskBytes = h.Compression == BI_ALPHABITFIELDS ? 16 : 12;
        std::array<std::uint8_t, 16> bytes{};
        ReadExact(stream, std::span(bytes).first(maskBytes));
        TByteCursor masks{std::span(bytes).first(maskBytes)};
        h.Masks = {masks.U32LE(), masks.U32LE(), masks.U32LE(), maskBytes == 16 ? masks.U32LE() : 0};
    }
    if (!useMasks) {
        h.Masks = {};
    } else {
        bmp::CheckMasks(h.Masks, h.BitCount);
    }

    const TPixelFormat format = ChooseFormat(h, useMasks);
    const bool runLength = h.Compression == BI_RLE8 || h.Compression == BI_RLE4;
    streamed = false;
    if (sink != nullptr && !runLength) {
        CheckSurfaceSize(h.Width, 1, BitsPerPixel(format));
        streamed = sink->BeginRows(h.Width, h.Height);
    }
    if (!streamed) {
        CheckSurfaceSize(h.Width, h.Height, BitsPerPixel(format));
    }

    // The colour table sits between the headers and the pixel data; an
    // offset that leaves less room than the table needs cuts it short.
    const std::uint64_t tableStart = std::uint64_t{bmp::kFileHeaderSize} + h.HeaderSize + maskBytes;
    const std::uint64_t entrySize = h.CoreTable ? 3 : 4;
    std::uint64_t declared = h.ColorsUsed;
    if (h.BitCount <= 8 && declared == 0) {
        declared = std::uint64_t{1} << h.BitCount;
    }
    std::uint64_t inFile = declared;
    std::uint64_t dataStart = tableStart + declared * entrySize;
    if (h.DataOffset != 0) {
        if (h.DataOffset < tableStart) {
            RaiseInvalidBitmap();
        }
        dataStart = h.DataOffset;
        inFile = std::min(declared, (dataStart - tableStart) / entrySize);
    }
    std::vector<TPaletteEntry> palette;
    if (h.BitCount <= 8) {
        const auto count = static_cast<std::uint32_t>(std::min(inFile, std::uint64_t{1} << h.BitCount));
        palette = ReadPalette(stream, count, h.CoreTable, format);
    }
    stream.SetPosition(start + static_cast<std::int64_t>(dataStart));

    const std::int64_t remaining = stream.Remaining();
    if (runLength) {
        TDib dib = TDib::Create(h.Width, h.Height, format);
        dib.Palette = std::move(palette);
        bmp::TRleInput input(stream, static_cast<std::uint64_t>(remaining));
        bmp::DecodeRle(input, dib, h.BitCount);
        return dib;
    }

    // The last row's padding may be missing; everything else must be there.
    const std::uint64_t sourceStride = (std::uint64_t{h.Width} * h.BitCount + 31) / 32 * 4;
    const std::uint64_t lineBytes = PackedRowBytes(h.Width, h.BitCount);
    const std::uint64_t needed = sourceStride * (h.Height - 1) + lineBytes;
    if (static_cast<std::uint64_t>(remaining) < needed) {
        RaiseInvalidBitmap();
    }
    const bool convert = useMasks && format != TPixelFormat::pf15bit && format != TPixelFormat::pf16bit;
    const TMaskConverter masks{TChannel(h.Masks.Red), TChannel(h.Masks.Green), TChannel(h.Masks.Blue),
                               TChannel(h.Masks.Alpha), h.BitCount / 8u, BitsPerPixel(format) / 8};
    std::vector<std::uint8_t> line(static_cast<std::size_t>(sourceStride));
    // Stored row i, counted in file order.
    const auto readRow = [&](std::uint32_t i, std::uint8_t* target) {
        const bool last = i + 1 == h.Height;
        ReadExact(stream, std::span(line).first(static_cast<std::size_t>(last ? lineBytes : sourceStride)));
        if (convert) {
            masks.Convert(line.data(), target, h.Width);
        } else {
            std::memcpy(target, line.data(), static_cast<std::size_t>(lineBytes));
        }
    };
    if (!streamed) {
        TDib dib = TDib::Create(h.Width, h.Height, format);
        dib.Palette = std::move(palette);
        for (std::uint32_t i = 0; i < h.Height; ++i) {
            readRow(i, dib.Row(h.TopDown ? i : h.Height - 1 - i));
        }
        return dib;
    }
    // Each band holds the picture's rows first .. first + count - 1, filled
    // from its bottom when the file stores the rows bottom-up.
    const auto bandRows =
        static_cast<std::uint32_t>(std::clamp<std::size_t>(kBandBytes / DibStride(h.Width, format), 1, h.Height));
    TDib band = TDib::Create(h.Width, bandRows, format);
    band.Palette = palette;
    for (std::uint32_t i = 0; i < h.Height; i += bandRows) {
        const std::uint32_t count = std::min(bandRows, h.Height - i);
        for (std::uint32_t k = 0; k < count; ++k) {
            readRow(i + k, band.Row(h.TopDown ? k : count - 1 - k));
        }
        sink->TakeRows(band, 0, h.TopDown ? i : h.Height - i - count, count);
    }
    TDib blank = TDib::Create(h.Width, 1, format);
    blank.Palette = std::move(palette);
    sink->EndRows(blank);
    return {};
}

}  // namespace

TDib LoadBmp(TStream& stream) {
    bool streamed = false;
    try {
        return LoadBitmap(stream, nullptr, streamed);
    } catch (const EReadError&) {
        // A header field or run read past the data: the file is cut short.
        RaiseInvalidBitmap();
    }
}

bool LoadBmpRows(TStream& stream, TRowSink& sink, TDib& whole) {
    bool streamed = false;
    try {
        whole = LoadBitmap(stream, &sink, streamed);
    } catch (const EReadError&) {
        RaiseInvalidBitmap();
    }
    return streamed;
}

}  // namespace velmora