// PCX layout: a 128-byte header (identifier 10, or 205 for a screen
// capture; version; encoding; bits per pixel of one plane; the image window;
// a 16-entry colour map; planes; bytes per line of one plane; palette kind),
// then the rows, each made of its planes one after the other. A 256-colour
// image may end with the marker 12 and a 768-byte palette. Planes of 1 bit
// (3 or 4) make the bits of a 16-colour index; 4 planes of 8 bits are red,
// green, blue and a fourth plane that is not shown. CGA pictures (2 bits)
// from PC Paintbrush keep a background and palette choice where others keep
// a colour map.
//
// What a hostile file can do: state a window whose maximum lies below its
// minimum (not an image), planes too short for the width (refused), plane
// and depth combinations no surface fits (refused), huge sizes (checked
// before anything is allocated; only one row of planes is held), and data
// that ends early (plain rows read no byte beyond the data, missing bytes
// stay 0; run-length data simply stops, and the rows past it are left
// blank rather than made one by one).

#include "formats/pcx/Pcx.h"

#include <algorithm>
#include <array>
#include <vector>

#include "codecs/PcxRle.h"
#include "color/ColorManager.h"
#include "formats/Messages.h"
#include "platform/ByteCursor.h"
#include "platform/Checked.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace velmora {

VELMORA_READER_CLASS(TPCXGraphic, PcxClass)

namespace {

constexpr const char* kImageName = "PCX or SCR";
constexpr const char* kFormatName = "PCX";

constexpr std::size_t kHeaderSize = 128;
constexpr std::uint8_t kPcxIdentifier = 10;
constexpr std::uint8_t kScreenCaptureIdentifier = 205;
constexpr std::uint8_t kRunLengthEncoding = 1;
constexpr std::uint16_t kGrayPaletteKind = 2;
constexpr std::uint8_t kStandardPaletteVersion = 3;
constexpr std::int64_t kPaletteBlockSize = 769;  // marker byte and 256 RGB entries
constexpr std::uint8_t kPaletteMarker = 12;

struct TPcxHeader {
    std::uint8_t Identifier = 0;
    std::uint8_t Version = 0;
    std::uint8_t Encoding = 0;
    std::uint8_t BitsPerPixel = 0;
    std::uint16_t XMin = 0, YMin = 0, XMax = 0, YMax = 0;
    std::uint16_t ResolutionX = 0, ResolutionY = 0;
    std::array<std::uint8_t, 48> ColorMap{};
    std::uint8_t Planes = 0;
    std::uint16_t BytesPerLine = 0;
    std::uint16_t PaletteKind = 0;

    bool KnownIdentifier() const { return Identifier == kPcxIdentifier || Identifier == kScreenCaptureIdentifier; }
    bool HasWindow() const { return XMax >= XMin && YMax >= YMin; }
    std::uint32_t Width() const { return std::uint32_t{XMax} - XMin + 1; }
    std::uint32_t Height() const { return std::uint32_t{YMax} - YMin + 1; }
};

TPcxHeader ParseHeader(std::span<const std::uint8_t> bytes) {
    TByteCursor cursor(bytes);
    TPcxHeader header;
    header.Identifier = cursor.U8();
    header.Version = cursor.U8();
    header.Encoding = cursor.U8();
    header.BitsPerPixel = cursor.U8();
    header.XMin = cursor.U16LE();
    header.YMin = cursor.U16LE();
    header.XMax = cursor.U16LE();
    header.YMax = cursor.U16LE();
    header.ResolutionX = cursor.U16LE();
    header.ResolutionY = cursor.U16LE();
    std::ranges::copy(cursor.Take(header.ColorMap.size()), header.ColorMap.begin());
    cursor.Skip(1);
    header.Planes = cursor.U8();
    header.BytesPerLine = cursor.U16LE();
    header.PaletteKind = cursor.U16LE();
    return header;
}

TPcxHeader ReadHeader(TStream& stream) {
    std::array<std::uint8_t, kHeaderSize> bytes{};
    stream.ReadBuffer(bytes.data(), bytes.size());
    return ParseHeader(bytes);
}

// The platform's standard 16-colour palette.
HPALETTE StandardPalette() {
    static constexpr std::array<TPaletteEntry, 16> kEntries{{{0, 0, 0, 0},
                                                             {128, 0, 0, 0},
                                                             {0, 128, 0, 0},
                                                             {128, 128, 0, 0},
                                                             {0, 0, 128, 0},
                                                             {128, 0, 128, 0},
                                                             {0, 128, 128, 0},
                                                             {128, 128, 128, 0},
                                                             {192, 192, 192, 0},
                                                             {255, 0, 0, 0},
                                                             {0, 255, 0, 0},
                                                             {255, 255, 0, 0},
                                                             {0, 0, 255, 0},
                                                             {255, 0, 255, 0},
                                                             {0, 255, 255, 0},
                                                             {255, 255, 255, 0}}};
    return CreatePalette(kEntries);
}

// The 16 colours of the CGA, by index: intensity, red, green, blue.
constexpr std::array<TPaletteEntry, 16> kCgaColours{{{0x00, 0x00, 0x00, 0},
                                                     {0x00, 0x00, 0xAA, 0},
                                                     {0x00, 0xAA, 0x00, 0},
                                                     {0x00, 0xAA, 0xAA, 0},
                                                     {0xAA, 0x00, 0x00, 0},
                                                     {0xAA, 0x00, 0xAA, 0},
                                                     {0xAA, 0x55, 0x00, 0},
                                                     {0xAA, 0xAA, 0xAA, 0},
                                                     {0x55, 0x55, 0x55, 0},
                                                     {0x55, 0x55, 0xFF, 0},
                                                     {0x55, 0xFF, 0x55, 0},
                                                     {0x55, 0xFF, 0xFF, 0},
                                                     {0xFF, 0x55, 0x55, 0},
                                                     {0xFF, 0x55, 0xFF, 0},
                                                     {0xFF, 0xFF, 0x55, 0},
                                                     {0xFF, 0xFF, 0xFF, 0}}};

// PC Paintbrush stores a CGA picture's colours as the card's settings: the
// background index in the high nibble of map byte 0, and in map byte 3 the
// palette (bits 7-6 = 10: green, red, brown; otherwise cyan, magenta, light
// grey) and intensity (bit 4 clear: the bright forms), as its own sample
// files show them. Other writers store four distinct colours in the map,
// which then stand as they are.
bool HoldsCgaSettings(const std::array<std::uint8_t, 48>& map) {
    for (std::size_t a = 0; a < 4; ++a) {
        for (std::size_t b = a + 1; b < 4; ++b) {
            if (std::equal(map.begin() + 3 * a, map.begin() + 3 * a + 3, map.begin() + 3 * b)) {
                return true;
            }
        }
    }
    return false;
}

// The four colours as a red, green, blue map for the engine, which spreads
// them over the 4-bit surface's indexes as it does a header map.
std::array<std::uint8_t, 12> CgaColourMap(const std::array<std::uint8_t, 48>& map) {
    const bool greenRedBrown = (map[3] & 0xC0) == 0x80;
    const unsigned bright = (map[3] & 0x10) == 0 ? 8 : 0;
    const unsigned first = greenRedBrown ? 2 : 3;
    const std::array<unsigned, 4> indexes{unsigned{map[0]} >> 4u, first + bright, first + 2 + bright, first + 4 + bright};
    std::array<std::uint8_t, 12> colours{};
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        const TPaletteEntry& e = kCgaColours[indexes[i]];
        colours[3 * i] = e.peRed;
        colours[3 * i + 1] = e.peGreen;
        colours[3 * i + 2] = e.peBlue;
    }
    return colours;
}

// Eight pixels per plane byte, most significant bit first; plane k gives bit
// k of the 4-bit pixel value, two pixels per surface byte.
void MergePlanes(std::span<const std::uint8_t> row, std::size_t bytesPerLine, unsigned planes,
                 std::span<std::uint8_t> target) {
    const std::size_t pixels = target.size() * 2;
    for (std::size_t x = 0; x < pixels; ++x) {
        const std::size_t at = x / 8;
        const unsigned shift = 7 - static_cast<unsigned>(x % 8);
        unsigned value = 0;
        for (unsigned plane = 0; plane < planes; ++plane) {
            value |= ((row[plane * bytesPerLine + at] >> shift) & 1u) << plane;
        }
        std::uint8_t& out = target[x / 2];
        out = (x % 2 == 0) ? static_cast<std::uint8_t>((out & 0x0F) | (value << 4))
                           : static_cast<std::uint8_t>((out & 0xF0) | value);
    }
}

}  // namespace

bool TPCXGraphic::AcceptsStream(TStream& stream) {
    std::array<std::uint8_t, kHeaderSize> bytes{};
    if (stream.Remaining() <= static_cast<std::int64_t>(kHeaderSize) || !stream.Peek(bytes.data(), bytes.size())) {
        return false;
    }
    const TPcxHeader header = ParseHeader(bytes);
    const bool knownVersion = header.Version == 0 || header.Version == 2 || header.Version == 3 || header.Version == 5;
    return header.KnownIdentifier() && knownVersion && header.Encoding <= kRunLengthEncoding;
}

bool TPCXGraphic::ProbeProperties(TStream& stream, std::uint32_t imageIndex) {
    TVuvaradEzGraphic::ProbeProperties(stream, imageIndex);
    const TPcxHeader header = ReadHeader(stream);
    // A window whose maximum lies below its minimum describes no image.
    if (!header.KnownIdentifier() || !header.HasWindow()) {
        return false;
    }
    ImageInfo.Width = header.Width();
    ImageInfo.Height = header.Height();
    ImageInfo.SampleCount = header.Planes;
    ImageInfo.SampleBits = header.BitsPerPixel;
    ImageInfo.PixelBits = static_cast<std::uint8_t>(header.Planes * header.BitsPerPixel);
    ImageInfo.ColorModel = ImageInfo.PixelBits <= 8 ? ColorModel::Indexed : ColorModel::Rgb;
    ImageInfo.CompressionKind = header.Encoding == kRunLengthEncoding ? CompressionKind::Rle : CompressionKind::None;
    ImageInfo.ResolutionX = header.ResolutionX;
    ImageInfo.ResolutionY = header.ResolutionY;
    return true;
}

void TPCXGraphic::LoadFromStream(TStream& stream) {
    // A header the probe does not take leaves the surface empty, without an error.
    if (!BeginLoad(stream, msg::Preparing)) {
        return;
    }
    const TImageProperties& info = ImageInfo;
    const TPcxHeader header = ReadHeader(stream);
    std::int64_t dataLength = stream.Size() - stream.Position();
    if (!header.KnownIdentifier()) {
        RaiseFormatError(msg::InvalidImage, {kImageName});
    }

    // Red, green and blue planes with a fourth (alpha) plane: the fourth is dropped.
    const bool rgbPlanes = info.SampleBits == 8 && (info.SampleCount == 3 || info.SampleCount == 4);
    const std::uint32_t colourSamples = rgbPlanes ? 3 : info.SampleCount;
    TColorManager& converter = PixelConverter();
    converter.SetSourceColorModel(info.ColorModel);
    converter.SetSourceSampleBits(info.SampleBits);
    converter.SetSourceSampleCount(colourSamples);
    converter.SetTargetColorModel(info.ColorModel == ColorModel::Indexed ? ColorModel::Indexed : ColorModel::Bgr);
    converter.SetTargetSampleBits(info.PixelBits == 2 ? 4 : info.SampleBits);
    converter.SetTargetSampleCount(colourSamples);

    const bool planeMerge = (info.SampleCount == 3 || info.SampleCount == 4) && info.SampleBits == 1;
    TPixelFormat format = planeMerge ? TPixelFormat::pf4bit : converter.PixelFormatFor(ConversionSide::TargetSide);
    if (format == TPixelFormat::pfCustom) {
        RaiseFormatError(msg::InvalidColorFormat, {kFormatName});
    }
    // Colour rows of other depths than 8 would either convert to nothing or,
    // at 16 bits, to samples twice as wide as the surface's.
    if (info.ColorModel == ColorModel::Rgb && info.SampleBits != 8) {
        RaiseFormatError(msg::InvalidColorFormat, {kFormatName});
    }
    // Every plane must hold a whole row of its samples: the rows are read
    // from the planes and nothing beyond them.
    if (std::uint64_t{header.BytesPerLine} * 8 < std::uint64_t{info.Width} * info.SampleBits) {
        RaiseFormatError(msg::InvalidImage, {kImageName});
    }
    SetPixelFormat(format);
    if (format == TPixelFormat::pf8bit) {
        dataLength = std::max<std::int64_t>(dataLength - kPaletteBlockSize, 0);
    }

    if (format != TPixelFormat::pf24bit) {
        if (header.Version == kStandardPaletteVersion && format != TPixelFormat::pf1bit) {
            SetPalette(StandardPalette());
        } else if (format == TPixelFormat::pf1bit ||
                   (format == TPixelFormat::pf4bit && header.PaletteKind == kGrayPaletteKind)) {
            SetPalette(converter.BuildGrayPalette(false));
        } else if (format == TPixelFormat::pf4bit && info.PixelBits == 2 && HoldsCgaSettings(header.ColorMap)) {
            const auto colours = CgaColourMap(header.ColorMap);
            SetPalette(converter.BuildColorPalette({colours}, PaletteLayout::Interleaved3x8, 4, false));
        } else if (format == TPixelFormat::pf4bit) {
            SetPalette(converter.BuildColorPalette({header.ColorMap}, PaletteLayout::Interleaved3x8, 16, false));
        } else if (format == TPixelFormat::pf8bit) {
            const std::int64_t here = stream.Position();
            const std::int64_t blockStart = stream.Size() - kPaletteBlockSize;
            std::array<std::uint8_t, kPaletteBlockSize> block{};
            bool marked = false;
            if (blockStart >= 0) {
                stream.SetPosition(blockStart);
                stream.ReadBuffer(block.data(), block.size());
                marked = block[0] == kPaletteMarker;
            }
            stream.SetPosition(here);
            if (marked) {
                SetPalette(converter.BuildColorPalette({std::span<const std::uint8_t>(block).subspan(1)},
                                                       PaletteLayout::Interleaved3x8, 256, false));
            } else if (header.PaletteKind == kGrayPaletteKind) {
                SetPalette(converter.BuildGrayPalette(false));
            } else {
                SetPalette(nullptr);  // the surface's default palette
            }
        }
    }

    const std::uint32_t width = info.Width;
    const std::uint32_t height = info.Height;
    const std::size_t bytesPerLine = header.BytesPerLine;
    const std::size_t rowBytes = std::size_t{header.Planes} * bytesPerLine;
    const auto translate = [&](std::span<const std::uint8_t> row, std::span<std::uint8_t> target) {
        if (planeMerge) {
            MergePlanes(row, bytesPerLine, info.SampleCount, target);
        } else if (format == TPixelFormat::pf24bit) {
            const std::size_t n = bytesPerLine;
            converter.TranslateRow({row.first(n), row.subspan(n, n), row.subspan(2 * n, n)}, target, width);
        } else {
            converter.TranslateRow({row}, target, width);
        }
    };
    SizeRows(width, height);
    // A whole picture also refuses planes beyond the surface limit; streamed,
    // only one row of them is held.
    const auto imageBytes = CheckedMul(rowBytes, height);
    if (!RowsStreamed() && (!imageBytes || *imageBytes > kMaxSurfaceBytes)) {
        throw EInvalidGraphic(msg::ImageTooLarge, {width, height});
    }
    std::vector<std::uint8_t> row(rowBytes);
    // Rows past the data are what all-zero planes give.
    std::vector<std::uint8_t> blank(DibStride(width, format));
    translate(row, blank);
    if (std::ranges::any_of(blank, [](std::uint8_t b) { return b != 0; })) {
        FillBlankRows(blank);
    }
    EndProgress();

    StartProgress(msg::Transfering);
    // Rows are read one at a time; bytes past the end of the data are 0.
    auto left = static_cast<std::uint64_t>(dataLength);
    const auto readData = [&](std::span<std::uint8_t> bytes) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), left));
        stream.ReadBuffer(bytes.data(), count);
        left -= count;
        return count;
    };
    const bool runLength = info.CompressionKind == CompressionKind::Rle;
    TPCXRLERowReader packed(readData);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::size_t got = runLength ? packed.Next(row) : readData(row);
        if (got == 0) {
            break;
        }
        std::fill(row.begin() + static_cast<std::ptrdiff_t>(got), row.end(), std::uint8_t{0});
        translate(row, RowTarget(y));
        RowProgress(y, height);
    }
    EndProgress();
}

}  // namespace velmora
