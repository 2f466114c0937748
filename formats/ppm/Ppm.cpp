// Portable maps: the two-byte magic number, then width, height and (not for
// bitmaps) the maximum sample value as decimal numbers between any white
// space and "#" comments, then the pixels, top row first. Writers put the
// numbers on the magic number's line or on lines of their own.
//
// What a hostile file can do: give sizes up to 2^32 - 1, a maximum of 0,
// numbers that never end, no line end at all, or stop anywhere. Sizes are
// checked before the surface is allocated, the header line is kept short,
// and running out of data is always the reader's read error: bytes that were
// never read are never taken as pixels.

#include "formats/ppm/Ppm.h"

#include <algorithm>
#include <vector>

#include "color/ColorManager.h"
#include "formats/Messages.h"
#include "platform/Checked.h"
#include "platform/Stream.h"

namespace velmora {

// Reads the portable bitmap, graymap and pixmap family, in text and raw form, into rows of a
// surface. Header and pixels both come through one private read buffer, so the byte after the last
// header number is the first pixel byte. The probe fills the picture's properties and judges the
// limits; loading parses the header again from an emptied buffer, then sets format and palette,
// sizes the rows and fills them top down. The maximum sample value left behind by the header
// decides how wide raw samples are and how samples are scaled.
VELMORA_READER_CLASS(TPPMGraphic, PpmClass)

namespace {

constexpr const char* kShortName = "PPM";
constexpr const char* kLongName = "PBM, PGM or PPM";
constexpr std::size_t kMaxHeaderLine = 256;
constexpr std::uint32_t kMaxSampleValue = 65535;

bool IsDigit(std::uint8_t b) {
    return b >= '0' && b <= '9';
}

bool IsBitmap(char kind) {
    return kind == '1' || kind == '4';
}

bool IsGraymap(char kind) {
    return kind == '2' || kind == '5';
}

}  // namespace

bool TPPMGraphic::AcceptsStream(TStream& stream) {
    std::array<std::uint8_t, 10> bytes{};
    // Needs at least 11 bytes left, though only the first two decide. Peeking is used instead of
    // the read buffer, which belongs to an instance.
    return stream.Remaining() > 10 && stream.Peek(bytes.data(), bytes.size()) && bytes[0] == 'P' && bytes[1] >= '1' &&
           bytes[1] <= '6';
}

std::uint8_t TPPMGraphic::ReadBufferedByte() {
    if (index_ >= filled_) {
        TStream& stream = *LoadStream;
        // Emptied before the refill, so at the end of the data filled_ stays 0 and the check below
        // raises instead of handing out old bytes.
        EmptyBuffer();
        if (stream.Position() < stream.Size()) {
            filled_ = stream.Read(buffer_.data(), kBufferSize);
        }
        if (filled_ == 0) {
            RaiseFormatError(msg::ReaderStreamReadError, {kShortName});
        }
    }
    return buffer_[index_++];
}

void TPPMGraphic::ReadBufferedBytes(std::span<std::uint8_t> target) {
    while (!target.empty()) {
        if (index_ >= filled_) {
            // One byte goes through the refilling call, and the next pass copies in bulk from the
            // fresh buffer. With 3 bytes left and 10 wanted, that is 3 copied, 1 by refill, then 6
            // copied.
            target[0] = ReadBufferedByte();  // refills or raises
            target = target.subspan(1);
            continue;
        }
        const std::size_t n = std::min(target.size(), filled_ - index_);
        std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(index_), n, target.begin());
        index_ += n;
        target = target.subspan(n);
    }
}

std::string TPPMGraphic::ReadHeaderLine() {
    std::string line;
    bool comment = false;
    for (;;) {
        const std::uint8_t b = ReadBufferedByte();
        if (b == '\n') {
            break;
        }
        if (b == '\r') {
            if (PeekBufferedByte() == '\n') {
                ++index_;
            }
            break;
        }
        comment = comment || b == '#';
        // Bytes past the limit or inside a comment are still consumed up to the line end; they are
        // just not stored, so an endless line costs no memory.
        if (!comment && line.size() < kMaxHeaderLine) {
            line.push_back(static_cast<char>(b));
        }
    }
    return line;
}

std::uint32_t TPPMGraphic::ReadDecimal() {
    std::uint8_t b = ReadBufferedByte();
    while (!IsDigit(b)) {
        if (b == '#') {
            // The call is made for its side effect of moving past the comment; the text it returns
            // is dropped. Digits inside a comment are therefore not taken for a number.
            ReadHeaderLine();
        }
        b = ReadBufferedByte();
    }
    std::uint32_t value = 0;
    do {
        // Digits beyond the range don't stop the loop: "4294967296" comes out as 0, which the
        // probe then refuses as a size.
        value = value * 10u + (b - '0');  // wraps modulo 2^32
        b = ReadBufferedByte();
    } while (IsDigit(b));
    return value;
}

char TPPMGraphic::ReadMagic() {
    const std::uint8_t p = ReadBufferedByte();
    const std::uint8_t kind = ReadBufferedByte();
    return p == 'P' && kind >= '1' && kind <= '6' ? static_cast<char>(kind) : 0;
}

std::uint8_t TPPMGraphic::ReadPlainBit() {
    for (;;) {
        const std::uint8_t b = ReadBufferedByte();
        if (IsDigit(b)) {
            return (b - '0') & 1;
        }
        if (b == '#') {
            ReadHeaderLine();
        }
    }
}

void TPPMGraphic::ReadDimensions(char kind) {
    ImageInfo.Width = ReadDecimal();
    ImageInfo.Height = ReadDecimal();
    maxValue_ = IsBitmap(kind) ? 1 : ReadDecimal();
}

std::uint8_t TPPMGraphic::ScaleSample(std::uint32_t value) const {
    // With a maximum of 255 no clamping takes place: a plain sample of 300 becomes 44.
    if (maxValue_ == 255) {
        return static_cast<std::uint8_t>(value);  // as read: the byte, or the number modulo 256
    }
    // Clamping here keeps the result within a byte, and also means a maximum of 0 never reaches
    // the division.
    if (value >= maxValue_) {
        return 255;
    }
    // Rounds down: with a maximum of 15, a sample of 7 gives 1785 / 15 = 119. The product fits 32
    // bits because value is below a maximum that the probe limits to 65535.
    return static_cast<std::uint8_t>(value * 255u / maxValue_);
}

bool TPPMGraphic::ProbeProperties(TStream& stream, std::uint32_t imageIndex) {
    TVuvaradEzGraphic::ProbeProperties(stream, imageIndex);
    // The buffered readers fetch from LoadStream, so it must be set before the magic number is
    // read.
    LoadStream = &stream;
    EmptyBuffer();
    ImageInfo.CompressionKind = CompressionKind::None;
    const char kind = ReadMagic();
    if (kind == 0) {
        return false;
    }
    ReadDimensions(kind);
    if (IsBitmap(kind)) {
        ImageInfo.SampleCount = 1;
        ImageInfo.SampleBits = 1;
        ImageInfo.ColorModel = ColorModel::Indexed;
    } else if (IsGraymap(kind)) {
        ImageInfo.SampleCount = 1;
        ImageInfo.SampleBits = 8;
        ImageInfo.ColorModel = ColorModel::Indexed;
    } else {
        ImageInfo.SampleCount = 3;
        // Stays 8 even for two-byte samples, since they are scaled down to a byte while loading.
        ImageInfo.SampleBits = 8;
        ImageInfo.ColorModel = ColorModel::Rgb;
    }
    ImageInfo.PixelBits = static_cast<std::uint8_t>(ImageInfo.SampleCount * ImageInfo.SampleBits);
    return ImageInfo.Width > 0 && ImageInfo.Height > 0 && maxValue_ >= 1 && maxValue_ <= kMaxSampleValue;
}

void TPPMGraphic::ReadPlainBitmapRow(std::span<std::uint8_t> row, std::uint32_t width) {
    std::uint8_t bits = 0;
    for (std::uint32_t x = 0; x < width; ++x) {
        // The first pixel ends up in the highest bit, as each later one pushes it left.
        bits = static_cast<std::uint8_t>((bits << 1) | ReadPlainBit());
        if (x % 8 == 7) {
            row[x / 8] = bits;
            bits = 0;
        }
    }
    if (width % 8 != 0) {
        // Moves a partial last byte up against the high end. At width 10 two pixels remain, so
        // bits 11 are shifted by 6 and stored as 0xC0.
        row[width / 8] = static_cast<std::uint8_t>(bits << (8 - width % 8));
    }
}

void TPPMGraphic::ReadRawSamples(std::span<std::uint8_t> samples) {
    if (maxValue_ <= 255) {
        // The samples are read in place and then scaled in place, so no second buffer is needed;
        // at 255 the bytes are already final.
        ReadBufferedBytes(samples);
        if (maxValue_ != 255) {
            for (std::uint8_t& s : samples) {
                s = ScaleSample(s);
            }
        }
        return;
    }
    // Two bytes per sample, most significant first.
    std::array<std::uint8_t, 2> word{};
    for (std::uint8_t& s : samples) {
        ReadBufferedBytes(word);
        s = ScaleSample(static_cast<std::uint32_t>(word[0] << 8 | word[1]));
    }
}

void TPPMGraphic::LoadFromStream(TStream& stream) {
    if (!BeginLoad(stream, msg::Transfering)) {
        RaiseFormatError(msg::InvalidImage, {kLongName});
    }

    // Bytes buffered by an earlier read belong to another stream position and must not be parsed
    // as the header.
    EmptyBuffer();
    const char kind = ReadMagic();
    TColorManager& converter = PixelConverter();
    TPixelFormat format = TPixelFormat::pf24bit;
    if (IsBitmap(kind)) {
        format = TPixelFormat::pf1bit;
        converter.SetTargetSampleCount(1);
        converter.SetTargetSampleBits(1);
    } else if (IsGraymap(kind)) {
        format = TPixelFormat::pf8bit;
        converter.SetTargetSampleCount(1);
        converter.SetTargetSampleBits(8);
    }
    ReadDimensions(kind);
    const std::uint32_t width = ImageInfo.Width;
    const std::uint32_t height = ImageInfo.Height;
    SetPixelFormat(format);
    if (format != TPixelFormat::pf24bit) {
        SetPalette(converter.BuildGrayPalette(IsBitmap(kind)));
    }
    SizeRows(width, height);

    // Holds one raw pixmap row in file order; the other kinds write straight to the surface row
    // and leave it empty.
    std::vector<std::uint8_t> rgb(kind == '6' ? std::size_t{width} * 3 : 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::span<std::uint8_t> row = RowTarget(y);
        switch (kind) {
            case '1': ReadPlainBitmapRow(row, width); break;
            // Raw bitmap rows are already packed eight pixels to a byte and padded to a whole
            // byte, so they are copied as they are: width 10 takes 2 bytes.
            case '4': ReadBufferedBytes(row.first((std::size_t{width} + 7) / 8)); break;
            case '2':
                for (std::uint32_t x = 0; x < width; ++x) {
                    row[x] = ScaleSample(ReadDecimal());
                }
                break;
            case '5': ReadRawSamples(row.first(width)); break;
            case '3':
                for (std::uint32_t x = 0; x < width; ++x) {
                    // The file gives red, green, blue while the surface row holds blue first. The
                    // three reads must stay separate statements in this order, as each one
                    // advances the buffer.
                    row[3 * x + 2] = ScaleSample(ReadDecimal());
                    row[3 * x + 1] = ScaleSample(ReadDecimal());
                    row[3 * x] = ScaleSample(ReadDecimal());
                }
                break;
            default:
                ReadRawSamples(rgb);
                for (std::uint32_t x = 0; x < width; ++x) {
                    row[3 * x] = rgb[3 * x + 2];
                    row[3 * x + 1] = rgb[3 * x + 1];
                    row[3 * x + 2] = rgb[3 * x];
                }
                break;
        }
        RowProgress(y, height);
    }
    EndProgress();
}

}  // namespace velmora
