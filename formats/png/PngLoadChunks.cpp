// The load's walk over the chunks, and what IHDR, PLTE, gAMA, iCCP, bKGD
// and tRNS set up for the rows.

#include "formats/png/PngLoad.h"

#include <algorithm>
#include <span>
#include <vector>

#include "formats/Messages.h"
#include "platform/Exceptions.h"

namespace velmora {

using png::BigEndian32;
using png::Grey;
using png::GreyAlpha;
using png::Indexed;
using png::kFormatName;
using png::kIhdrLength;
using png::Rgb;
using png::RgbAlpha;
using png::TConversion;

namespace {

constexpr float kScreenGamma = 2.2f;

std::uint16_t BigEndian16(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

// A 16-bit sample on the 0..255 scale (integer arithmetic).
std::uint32_t ScaledSample(std::uint16_t value) {
    // Truncates: 32768 gives 127. The largest product, 65535 * 255, fits in 32 bits.
    return std::uint32_t{value} * 255 / 65535;
}

// Packs red lowest, as 0x00BBGGRR. Only the low byte of each argument counts, so 16-bit samples go
// through ScaledSample first.
std::uint32_t ColorValue(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    return (red & 0xFF) | ((green & 0xFF) << 8) | ((blue & 0xFF) << 16);
}

// The least data bKGD and tRNS need for the fields read from them.
std::size_t BackgroundBytes(std::uint8_t colorType) {
    return colorType == Grey || colorType == GreyAlpha ? 2 : colorType == Rgb || colorType == RgbAlpha ? 6 : 1;
}

// Zero sets no minimum: an indexed picture may give alpha for fewer entries than its palette has,
// and the colour types with alpha take nothing from the chunk.
std::size_t TransparencyBytes(std::uint8_t colorType) {
    return colorType == Grey ? 2 : colorType == Rgb ? 6 : 0;
}

}  // namespace

// At the top of the loop a header has been read but not its data. Branches that consume the data
// read the next header and continue; other chunks fall through to Skip. Palette, background and
// gamma must come before the image data, since ReadImageRows works with what is set by then.
void TPNGGraphic::TLoad::Run() {
    chunk_.ReadHeader();  // IHDR, vouched for by the probe
    converter_.SourceFlags = TConvertOptions{ConvertOption::ByteSwap};  // 16-bit samples are big-endian
    const auto ihdr = chunk_.ReadData(kIhdrLength);
    width_ = BigEndian32(ihdr.subspan(0, 4));
    height_ = BigEndian32(ihdr.subspan(4, 4));
    bitDepth_ = ihdr[8];
    colorType_ = ihdr[9];
    interlaceMethod_ = ihdr[12];
    if (graphic_.ImageInfo.CompressionKind != CompressionKind::Deflate) {
        RaiseFormatError(msg::UnsupportedFeature, {msg::CompressionSchemeIs, kFormatName});
    }
    imageData_.Begin();

    chunk_.ReadHeader();
    for (;;) {
        if (chunk_.Is("IDAT")) {
            // Image data is one run of consecutive IDAT chunks.
            if (imageRead_) {
                // ReadImageRows consumes a whole run, so another IDAT here means that a different
                // chunk came between.
                RaiseFormatError(msg::InvalidImage, {kFormatName});
            }
            graphic_.EndProgress();
            ReadImageRows();
            // Now at the chunk after the run: it is only skipped and tested.
        } else if (chunk_.Is("PLTE")) {
            if (chunk_.Length() % 3 != 0) {
                RaiseFormatError(msg::InvalidPalette, {kFormatName});
            }
            const auto entries = chunk_.ReadData();
            // For other colour types the entries are read and dropped, and ReadImageRows sets up
            // the conversion. Here 768 bytes give 256 entries.
            if (colorType_ == Indexed) {
                ConfigureConversion();
                paletteEntries_ = static_cast<std::uint32_t>(entries.size() / 3);
                palette_ = converter_.BuildColorPalette({entries}, PaletteLayout::Interleaved3x8, paletteEntries_,
                                                        false);
            }
            chunk_.ReadHeader();
            continue;
        } else if (chunk_.Is("gAMA")) {
            // The field holds the gamma times 100000: 45455 becomes 0.45455.
            const float imageGamma = static_cast<float>(BigEndian32(chunk_.ReadData(4))) / 100000.0f;
            converter_.ConfigureGamma(imageGamma, kScreenGamma);
            converter_.TargetFlags.Include(ConvertOption::WithGamma);
            graphic_.ImageInfo.Flags.Include(ImageFlag::UseGamma);
            chunk_.ReadHeader();
            continue;
        } else if (chunk_.Is("iCCP")) {
            graphic_.SetColourProfile(png::InflateProfile(chunk_.ReadData()));
            chunk_.ReadHeader();
            continue;
        } else if (chunk_.Is("bKGD")) {
            ReadBackground(chunk_.ReadData(BackgroundBytes(colorType_)));
            chunk_.ReadHeader();
            continue;
        } else if (chunk_.Is("tRNS")) {
            ReadTransparency(chunk_.ReadData(TransparencyBytes(colorType_)));
            chunk_.ReadHeader();
            continue;
        }
        chunk_.Skip();
        if (chunk_.Is("IEND")) {
            break;
        }
        // A lower-case first letter marks a chunk that a reader may ignore; an unhandled one
        // without it stops the load.
        if (!chunk_.IsAncillary()) {
            RaiseGraphicError(msg::UnknownCriticalChunk);
        }
        chunk_.ReadHeader();
    }
    if (!imageRead_) {
        RaiseFormatError(msg::InvalidImage, {kFormatName});  // no image data at all
    }
    imageData_.End();
}

// Sets up the colour engine and the surface's pixel format for the IHDR
// colour type and depth; remembers the bytes per pixel of the stored rows.
void TPNGGraphic::TLoad::ConfigureConversion() {
    // The depth is bounded before the shift, which is undefined from 32 up. RGB at 4 bits finds no
    // row, as k8And16 lacks bit 4.
    const auto row = std::ranges::find_if(png::kConversions, [this](const TConversion& c) {
        return c.ColorType == colorType_ && bitDepth_ <= 16 && (c.Depths & (1u << bitDepth_)) != 0;
    });
    if (row == std::end(png::kConversions)) {
        RaiseFormatError(msg::InvalidColorFormat, {kFormatName});
    }
    converter_.SetSourceColorModel(row->Source);
    converter_.SetTargetColorModel(row->Target);
    converter_.SetSourceSampleCount(row->Samples);
    converter_.SetTargetSampleCount(row->Samples);
    converter_.SetSourceSampleBits(bitDepth_);
    // Depths 1, 4 and 8 stay, 2 widens to 4 and 16 narrows to 8.
    converter_.SetTargetSampleBits(bitDepth_ == 2 ? 4 : std::min<std::uint8_t>(bitDepth_, 8));
    graphic_.SetPixelFormat(row->Format == TPixelFormat::pfCustom ? converter_.PixelFormatFor(ConversionSide::TargetSide)
                                                                  : row->Format);
    if (row->GreyPalette) {
        // Held until ReadImageRows passes it to the surface; an indexed picture gets its palette
        // from PLTE instead.
        palette_ = converter_.BuildGrayPalette(false);
    }
    // Uses the stored samples, so 8-bit grey with alpha gives 2 although the engine counts one
    // sample. RGB at 16 bits gives 6; 1-bit grey gives 0, raised to 1 because the filters need a
    // distance of at least one byte.
    bytesPerPixel_ = std::max(1u, row->StoredSamples * bitDepth_ / 8u);
    configured_ = true;
}

// Keeps a grey level, a palette index or a colour with red lowest, depending on the colour type;
// FillBackground tells them apart by the surface format.
void TPNGGraphic::TLoad::ReadBackground(std::span<const std::uint8_t> data) {
    switch (colorType_) {
        case Grey:
        case GreyAlpha: {
            const std::uint16_t sample = BigEndian16(data);
            // Two-bit levels 0 to 3 spread over 0 to 15, so 2 becomes 10; 16-bit levels drop to 8
            // bits and the others keep their low byte.
            background_ = bitDepth_ == 2 ? sample * 15u / 3u : bitDepth_ == 16 ? ScaledSample(sample) : sample & 0xFFu;
            break;
        }
        case Rgb:
        case RgbAlpha: {
            const std::uint16_t red = BigEndian16(data.subspan(0, 2));
            const std::uint16_t green = BigEndian16(data.subspan(2, 2));
            const std::uint16_t blue = BigEndian16(data.subspan(4, 2));
            background_ = bitDepth_ == 16 ? ColorValue(ScaledSample(red), ScaledSample(green), ScaledSample(blue))
                                          : ColorValue(red, green, blue);
            break;
        }
        default:
            background_ = data[0];
            break;
    }
}

// Grey and RGB pictures get one transparent colour, indexed ones an alpha per surface index, which
// needs PLTE to have come first.
void TPNGGraphic::TLoad::ReadTransparency(std::span<const std::uint8_t> data) {
    if (colorType_ == Grey) {
        const std::uint16_t sample = BigEndian16(data);
        // On the scale of the surface levels, not 0 to 255: a 2-bit 3 becomes 15, giving 0x0F0F0F.
        const std::uint32_t grey =
            bitDepth_ == 2 ? sample * 15u / 3u : bitDepth_ == 16 ? ScaledSample(sample) : sample & 0xFFu;
        graphic_.transparentColor_ = ColorValue(grey, grey, grey);
    } else if (colorType_ == Rgb) {
        const std::uint16_t red = BigEndian16(data.subspan(0, 2));
        const std::uint16_t green = BigEndian16(data.subspan(2, 2));
        const std::uint16_t blue = BigEndian16(data.subspan(4, 2));
        graphic_.transparentColor_ = bitDepth_ == 16
                                         ? ColorValue(ScaledSample(red), ScaledSample(green), ScaledSample(blue))
                                         : ColorValue(red, green, blue);
    } else if (colorType_ == Indexed && paletteEntries_ > 0) {
        // The alphas go through the palette builder as grey entries, so they
        // land on the same surface indexes as the colours (2-bit pictures
        // spread over a 4-bit surface); gamma is not for alpha.
        std::vector<std::uint8_t> greys(std::size_t{paletteEntries_} * 3, 255);
        // Entries without a byte keep 255, opaque: a single zero byte makes only entry 0
        // transparent. Surplus bytes are ignored.
        for (std::size_t i = 0; i < std::min<std::size_t>(data.size(), paletteEntries_); ++i) {
            greys[3 * i] = greys[3 * i + 1] = greys[3 * i + 2] = data[i];
        }
        // Saved and put back below, since gamma must still apply to the rows converted later.
        const TConvertOptions flags = converter_.TargetFlags;
        converter_.TargetFlags.Exclude(ConvertOption::WithGamma);
        const HPALETTE alphas =
            converter_.BuildColorPalette({greys}, PaletteLayout::Interleaved3x8, paletteEntries_, false);
        converter_.TargetFlags = flags;
        graphic_.indexAlpha_.clear();
        // Red, green and blue were fed the same alpha, so one of them is enough.
        for (const TPaletteEntry& e : alphas->Entries()) {
            graphic_.indexAlpha_.push_back(e.peRed);
        }
    }
}

// Grey and indexed surfaces take the background as a level or index (cut to
// the largest the format holds); colour surfaces as blue, green, red.
void TPNGGraphic::TLoad::FillBackground() {
    const TPixelFormat format = graphic_.PixelFormat();
    std::vector<std::uint8_t> pattern;
    if (IsIndexedFormat(format)) {
        const unsigned bits = BitsPerPixel(format);
        // The default white, 0xFFFFFF, becomes 255 at 8 bits, 15 at 4 bits and 1 at 1 bit.
        const std::uint32_t value = std::min(background_, (1u << bits) - 1);
        std::uint8_t byte = 0;
        // Repeats the value across the byte so that each pixel in it matches: 5 at 4 bits gives
        // 0x55.
        for (unsigned shift = 0; shift < 8; shift += bits) {
            byte = static_cast<std::uint8_t>(byte | (value << shift));
        }
        pattern = {byte};
    } else {
        const auto blue = static_cast<std::uint8_t>(background_ >> 16);
        const auto green = static_cast<std::uint8_t>(background_ >> 8);
        const auto red = static_cast<std::uint8_t>(background_);
        pattern = {blue, green, red};
        if (format == TPixelFormat::pf32bit) {
            pattern.push_back(0);
        }
    }
    // ReadImageRows gets here before decoding any row, so a bKGD after the image data comes too
    // late for this fill.
    graphic_.FillBlankRows(pattern);
}

}  // namespace velmora
