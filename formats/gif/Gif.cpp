// GIF layout: a 6-byte signature and version, the 7-byte logical screen
// descriptor, an optional global colour table, then blocks introduced by
// 0x21 (extension), 0x2C (image) or 0x3B (trailer). An image is a 9-byte
// descriptor, an optional local colour table, the LZW code size and the code
// bytes in sub-blocks of up to 255 bytes ending with an empty one.
//
// What a hostile file can do: claim a frame of 65535 x 65535 pixels (checked
// before a whole surface is allocated; rows handed on as they are decoded
// need only a band), claim a code size the LZW table cannot hold (rejected),
// end in the middle of any block (header parts raise the stream read error;
// image data simply ends and the rest of the frame stays 0), or carry codes
// that point nowhere (the decoder drops them).

#include "formats/gif/Gif.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <span>
#include <string>
#include <vector>

#include "codecs/GifLzw.h"
#include "formats/Messages.h"
#include "platform/ByteCursor.h"
#include "platform/Checked.h"
#include "platform/Stream.h"
#include "platform/Text.h"

namespace velmora {

VELMORA_READER_CLASS(TGIFGraphic, GifClass)

namespace {

constexpr const char* kShortName = "GIF";
constexpr std::int64_t kMinimumAcceptedSize = 23;

constexpr std::uint8_t kExtensionIntroducer = 0x21;
constexpr std::uint8_t kImageIntroducer = 0x2C;
constexpr std::uint8_t kTrailer = 0x3B;
constexpr std::uint8_t kPlainTextLabel = 0x01;
constexpr std::uint8_t kGraphicControlLabel = 0xF9;
constexpr std::uint8_t kCommentLabel = 0xFE;
constexpr std::uint8_t kApplicationLabel = 0xFF;

constexpr std::uint8_t kColorTableFlag = 0x80;
constexpr std::uint8_t kInterlacedFlag = 0x40;
constexpr std::uint8_t kColorTableSizeMask = 0x07;

struct TScreenDescriptor {
    std::uint16_t Width = 0;
    std::uint16_t Height = 0;
    std::uint8_t Packed = 0;

    bool HasColorTable() const { return (Packed & kColorTableFlag) != 0; }
    std::uint8_t TableBits() const { return static_cast<std::uint8_t>((Packed & kColorTableSizeMask) + 1); }
};

struct TImageDescriptor {
    std::uint16_t Width = 0;
    std::uint16_t Height = 0;
    std::uint8_t Packed = 0;

    bool HasColorTable() const { return (Packed & kColorTableFlag) != 0; }
    bool Interlaced() const { return (Packed & kInterlacedFlag) != 0; }
    std::uint8_t TableBits() const { return static_cast<std::uint8_t>((Packed & kColorTableSizeMask) + 1); }
};

bool IsGifSignature(std::span<const std::uint8_t> header) {
    static constexpr char kSignature[] = "GIF";
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::toupper(header[i]) != kSignature[i]) {
            return false;
        }
    }
    return true;
}

TScreenDescriptor ReadScreenDescriptor(TStream& stream) {
    std::array<std::uint8_t, 7> bytes{};
    stream.ReadBuffer(bytes.data(), bytes.size());
    TByteCursor cursor(bytes);
    TScreenDescriptor screen;
    screen.Width = cursor.U16LE();
    screen.Height = cursor.U16LE();
    screen.Packed = cursor.U8();
    return screen;
}

// Position fields are read and dropped: the frame is not placed on the screen.
TImageDescriptor ReadImageDescriptor(TStream& stream) {
    std::array<std::uint8_t, 9> bytes{};
    stream.ReadBuffer(bytes.data(), bytes.size());
    TByteCursor cursor(bytes);
    cursor.Skip(4);
    TImageDescriptor image;
    image.Width = cursor.U16LE();
    image.Height = cursor.U16LE();
    image.Packed = cursor.U8();
    return image;
}

std::size_t ColorTableEntries(std::uint8_t tableBits) {
    return std::size_t{1} << tableBits;
}

void SkipBytes(TStream& stream, std::int64_t count) {
    stream.Seek(count, TSeekOrigin::soCurrent);
}

void SkipColorTable(TStream& stream, std::uint8_t tableBits) {
    SkipBytes(stream, static_cast<std::int64_t>(3 * ColorTableEntries(tableBits)));
}

HPALETTE ReadColorTable(TStream& stream, std::uint8_t tableBits) {
    std::vector<std::uint8_t> bytes(3 * ColorTableEntries(tableBits));
    stream.ReadBuffer(bytes.data(), bytes.size());
    std::vector<TPaletteEntry> entries(ColorTableEntries(tableBits));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i] = {bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2], 0};
    }
    return CreatePalette(entries);
}

void SkipSubBlocks(TStream& stream) {
    for (std::uint8_t size = ReadU8(stream); size != 0; size = ReadU8(stream)) {
        SkipBytes(stream, size);
    }
}

// Passes over extensions and stray bytes up to the next image descriptor or
// the trailer and answers which one ended the search. Running out of data on
// the way raises the stream read error. The last graphic control block met
// leaves its transparent index (or -1) in transparentIndex.
std::uint8_t SkipToImageOrTrailer(TStream& stream, int& transparentIndex) {
    for (;;) {
        const std::uint8_t introducer = ReadU8(stream);
        if (introducer == kImageIntroducer || introducer == kTrailer) {
            return introducer;
        }
        if (introducer != kExtensionIntroducer) {
            continue;
        }
        const std::uint8_t label = ReadU8(stream);
        switch (label) {
            case kImageIntroducer:
            case kTrailer: return label;
            case kPlainTextLabel:
                SkipBytes(stream, ReadU8(stream));
                SkipSubBlocks(stream);
                break;
            case kGraphicControlLabel: {
                const std::uint8_t size = ReadU8(stream);
                transparentIndex = -1;
                if (size >= 4) {
                    const std::uint8_t packed = ReadU8(stream);
                    SkipBytes(stream, 2);  // delay
                    const std::uint8_t index = ReadU8(stream);
                    transparentIndex = (packed & 1u) != 0 ? index : -1;
                    SkipBytes(stream, size - 4 + 1);
                } else {
                    SkipBytes(stream, size + 1);
                }
                break;
            }
            case kCommentLabel:
            case kApplicationLabel: SkipSubBlocks(stream); break;
            default: break;  // unknown extension: the scan goes on byte by byte
        }
    }
}

// The payloads of the image data sub-blocks, a few at a time, up to the empty
// sub-block or the end of the stream; a sub-block cut short by the end of the
// stream contributes what is there.
class TImageData {
public:
    explicit TImageData(TStream& stream) : stream_(stream), position_(stream.Position()), end_(stream.Size()) {}

    // The next payloads, about kPieceBytes of them; empty once all are read.
    // Valid until the next call.
    std::span<const std::uint8_t> Next() {
        piece_.clear();
        while (!done_ && piece_.size() < kPieceBytes) {
            stream_.SetPosition(position_);
            std::uint8_t size = 0;
            if (stream_.Read(&size, 1) != 1 || size == 0) {
                done_ = true;
                break;
            }
            ++position_;
            const auto available = static_cast<std::size_t>(std::clamp<std::int64_t>(end_ - position_, 0, size));
            const std::size_t old = piece_.size();
            piece_.resize(old + available);
            piece_.resize(old + stream_.Read(piece_.data() + old, available));
            position_ += size;
        }
        return piece_;
    }

private:
    static constexpr std::size_t kPieceBytes = std::size_t{64} << 10;

    TStream& stream_;
    std::int64_t position_;
    std::int64_t end_;
    bool done_ = false;
    std::vector<std::uint8_t> piece_;
};

// Decodes into target, reading sub-blocks as the decoder uses them up, and
// answers how many bytes were written: fewer once the data has ended.
std::size_t DecodeFrameBytes(TGIFLZWPieces& decoder, TImageData& data, std::span<std::uint8_t> target) {
    std::size_t written = decoder.Next(target);
    while (written < target.size()) {
        const std::span<const std::uint8_t> piece = data.Next();
        if (piece.empty()) {
            break;
        }
        decoder.Feed(piece);
        written += decoder.Next(target.subspan(written));
    }
    return written;
}

// Interlaced rows come in four passes: every 8th row from 0, every 8th from
// 4, every 4th from 2, every 2nd from 1.
struct TInterlacePass {
    std::uint32_t FirstRow;
    std::uint32_t Step;
};
constexpr std::array<TInterlacePass, 4> kInterlacePasses{{{0, 8}, {4, 8}, {2, 4}, {1, 2}}};

}  // namespace

bool TGIFGraphic::AcceptsStream(TStream& stream) {
    std::array<std::uint8_t, 6> header{};
    return stream.Remaining() >= kMinimumAcceptedSize && stream.Peek(header.data(), header.size()) &&
           IsGifSignature(header);
}

bool TGIFGraphic::ProbeProperties(TStream& stream, std::uint32_t imageIndex) {
    TVuvaradEzGraphic::ProbeProperties(stream, imageIndex);
    std::array<std::uint8_t, 6> header{};
    stream.ReadBuffer(header.data(), header.size());
    if (!IsGifSignature(header)) {
        return false;
    }
    ImageInfo.FormatVersion = static_cast<std::uint32_t>(StrToInt(std::string(header.begin() + 3, header.begin() + 5)));
    ImageInfo.ColorModel = ColorModel::Indexed;
    ImageInfo.SampleCount = 1;
    ImageInfo.SampleBits = 8;
    ImageInfo.CompressionKind = CompressionKind::Lzw;

    const TScreenDescriptor screen = ReadScreenDescriptor(stream);
    if (screen.HasColorTable()) {
        ImageInfo.SampleBits = screen.TableBits();
        SkipColorTable(stream, screen.TableBits());
    }
    int transparentIndex = -1;
    if (SkipToImageOrTrailer(stream, transparentIndex) == kImageIntroducer) {
        const TImageDescriptor image = ReadImageDescriptor(stream);
        ImageInfo.Width = image.Width != 0 ? image.Width : screen.Width;
        ImageInfo.Height = image.Height != 0 ? image.Height : screen.Height;
        ImageInfo.HasLocalPalette = image.HasColorTable();
        if (image.HasColorTable()) {
            ImageInfo.SampleBits = image.TableBits();
        }
        ImageInfo.IsInterlaced = image.Interlaced();
    }
    ImageInfo.PixelBits = static_cast<std::uint8_t>(ImageInfo.SampleCount * ImageInfo.SampleBits);
    return true;
}

void TGIFGraphic::LoadFromStream(TStream& stream) {
    if (!BeginLoad(stream, msg::Preparing)) {
        RaiseFormatError(msg::InvalidImage, {kShortName});
    }
    const std::uint32_t width = ImageInfo.Width;
    const std::uint32_t height = ImageInfo.Height;
    SkipBytes(stream, 6);
    SetPixelFormat(TPixelFormat::pf8bit);
    const TScreenDescriptor screen = ReadScreenDescriptor(stream);
    // Without any colour table the surface keeps its default palette, not
    // whatever a format change left behind.
    SetPalette(screen.HasColorTable() ? ReadColorTable(stream, screen.TableBits()) : nullptr);
    transparentIndex_ = -1;
    const std::uint8_t block = SkipToImageOrTrailer(stream, transparentIndex_);
    EndProgress();
    if (block == kTrailer) {
        return;
    }

    StartProgress(msg::LoadingData);
    const TImageDescriptor image = ReadImageDescriptor(stream);
    HPALETTE localPalette = image.HasColorTable() ? ReadColorTable(stream, image.TableBits()) : nullptr;
    const std::uint8_t codeSize = ReadU8(stream);
    if (codeSize > TGIFLZWDecoder::kMaxMinimumCodeSize) {
        RaiseFormatError(msg::InvalidImage, {kShortName});
    }
    if (localPalette) {
        SetPalette(std::move(localPalette));
    }
    // Interlaced rows arrive pass by pass; rows in file order are final.
    SizeRows(width, height, !image.Interlaced());

    TImageData data(stream);
    TGIFLZWPieces decoder(codeSize);
    if (RowsStreamed()) {
        EndProgress();
        StartProgress(msg::Transfering);
        // Rows the data does not reach keep the blank (0) and are not visited.
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::size_t written = DecodeFrameBytes(decoder, data, RowTarget(y).first(width));
            RowProgress(y, height);
            if (written < width) {
                break;
            }
        }
        EndProgress();
        return;
    }
    // Rows in file order and without padding are the surface itself: decode
    // straight into it, clearing what the data does not reach as the
    // buffer's zeros would.
    if (!image.Interlaced() && RowStride() == width) {
        const std::span<std::uint8_t> surface(ScanLine(0), std::size_t{width} * height);
        const std::size_t written = DecodeFrameBytes(decoder, data, surface);
        std::ranges::fill(surface.subspan(std::min(written, surface.size())), std::uint8_t{0});
        EndProgress();
        StartProgress(msg::Transfering);
        for (std::uint32_t y = 0; y < height; ++y) {
            RowProgress(y, height);
        }
        EndProgress();
        return;
    }
    std::vector<std::uint8_t> pixels(std::size_t{width} * height);
    DecodeFrameBytes(decoder, data, pixels);
    EndProgress();

    StartProgress(msg::Transfering);
    const auto bufferRow = [&](std::uint32_t row) {
        return std::span<const std::uint8_t>(pixels).subspan(std::size_t{row} * width, width);
    };
    const auto placeRow = [&](std::uint32_t surfaceRow, std::uint32_t row) {
        std::ranges::copy(bufferRow(row), Row(static_cast<int>(surfaceRow)).begin());
    };
    if (!image.Interlaced()) {
        for (std::uint32_t y = 0; y < height; ++y) {
            placeRow(y, y);
            RowProgress(y, height);
        }
    } else {
        std::uint32_t row = 0;
        for (std::size_t pass = 0; pass < kInterlacePasses.size(); ++pass) {
            for (std::uint32_t y = kInterlacePasses[pass].FirstRow; y < height; y += kInterlacePasses[pass].Step) {
                placeRow(y, row++);
                if (pass == kInterlacePasses.size() - 1) {
                    RowProgress(y, height);
                }
            }
        }
    }
    EndProgress();
}

}  // namespace velmora
