/*
 * Builds the decoder that fits a picture's compression kind, sample layout and tags.
 * CreateStripDecoder is the main entry: it hands the kinds without carried state to
 * CreateStatelessDecoder, and sends fax and JPEG data to helpers that check the picture's shape
 * before building anything. Sizes, samples and colour model are taken from the image properties,
 * so those must be filled in first. A null result means uncompressed data from CreateStripDecoder,
 * but merely a kind it does not serve from CreateStatelessDecoder. Shapes and kinds that cannot be
 * decoded end in an exception.
 */
#include "formats/tiff/TiffDecoders.h"

#include "codecs/CcittFax.h"
#include "codecs/LZ77Decoder.h"
#include "codecs/Messages.h"
#include "codecs/PackbitsDecoder.h"
#include "codecs/Thunderscan.h"
#include "codecs/TiffJpeg.h"
#include "codecs/TiffLzw.h"
#include "formats/Messages.h"
#include "formats/tiff/TiffDirectory.h"
#include "platform/Exceptions.h"

namespace velmora {

namespace {

constexpr const char* kShortName = "TIF/TIFF";

// For data that may be well formed but has no decoder here; RaiseInvalid is for pictures whose
// tags contradict their compression. Being noreturn, both can end a branch that would otherwise
// have to return a value.
[[noreturn]] void RaiseUnsupportedCompression() {
    throw EInvalidGraphic(msg::UnsupportedFeature, {msg::CompressionSchemeIs, kShortName});
}

[[noreturn]] void RaiseInvalid() {
    throw EInvalidGraphic(msg::InvalidImage, {kShortName});
}

// Pixels in one stored row of a strip or a tile.
std::uint32_t BlockWidth(const TImageProperties& info) {
    // Tiles at the right edge are stored at full width and cut only when placed, so a decoder must
    // work with the tile's width, not the image's.
    return info.Flags.Has(ImageFlag::Tiled) ? info.TileCols : info.Width;
}

// Fax and ThunderScan data is one sample per pixel at one fixed depth; any
// other shape would not match the rows the reader expects.
void CheckSingleSample(const TImageProperties& info, std::uint8_t bits) {
    if (info.SampleCount != 1 || info.SampleBits != bits) {
        RaiseInvalid();
    }
}

std::unique_ptr<TDecoder> CreateFaxDecoder(const TImageProperties& info, const TTiffDirectory& directory) {
    CheckSingleSample(info, 1);
    const std::uint32_t options = directory.IntegerOf(tifftag::T4Options, 0);
    // The reader has already put FillOrder 2 data into the usual bit order.
    constexpr bool kReversed = false;
    switch (info.CompressionKind) {
        case CompressionKind::Fax3:
            // Only one-dimensional coding is decoded for this kind, so the option bit for
            // two-dimensional rows is refused before a decoder is made.
            if ((options & TCCITTDecoder::kTwoDimensionalCoding) != 0) {
                RaiseUnsupportedCompression();
            }
            return std::make_unique<TCCITTFax3Decoder>(options, kReversed, false, BlockWidth(info));
        case CompressionKind::FaxRle:
            return std::make_unique<TCCITTMHDecoder>(options, kReversed, false, BlockWidth(info));
        // Only FaxRleWord gets here, as CreateStripDecoder passes on just three kinds. The third
        // argument is all that sets it apart from FaxRle.
        default: return std::make_unique<TCCITTMHDecoder>(options, kReversed, true, BlockWidth(info));
    }
}

std::unique_ptr<TDecoder> CreateJpegDecoder(TImageProperties& info, const TTiffDirectory& directory) {
    // Layout 2 keeps each sample in a plane of its own, which is refused; with a single sample
    // there is nothing to separate, so it is let through.
    const bool chunky = info.PlaneLayout != 2 || info.SampleCount == 1;
    if (!chunky) {
        RaiseUnsupportedCompression();
    }
    TJpegStripFormat format;
    switch (info.ColorModel) {
        case ColorModel::Gray: format.Color = TJpegStripColor::Gray; break;
        case ColorModel::Rgb:
        case ColorModel::Rgba: format.Color = TJpegStripColor::Rgb; break;
        case ColorModel::YCbCr:
            format.Color = TJpegStripColor::YCbCr;
            // With fewer than two values the sampling factors keep the defaults of
            // TJpegStripFormat.
            if (info.ChromaSubsampling.size() >= 2) {
                format.HorizontalSampling = info.ChromaSubsampling[0];
                format.VerticalSampling = info.ChromaSubsampling[1];
            }
            break;
        case ColorModel::Cmyk: format.Color = TJpegStripColor::Cmyk; break;
        default: RaiseUnsupportedCompression();
    }
    format.Width = BlockWidth(info);
    // Tiles all share one height; strips can differ in theirs, so 0 is given instead.
    format.Rows = info.Flags.Has(ImageFlag::Tiled) ? info.TileRows : 0;
    format.Components = info.SampleCount;
    format.Precision = info.SampleBits;
    // Samples take whole bytes, rounded up: at 12 bits each needs (12 + 7) / 8 = 2, so 100 pixels
    // of 3 samples make 600 bytes.
    format.RowBytes = std::size_t{format.Width} * info.SampleCount * ((info.SampleBits + 7u) / 8u);
    if (directory.IntegerAndCountOf(tifftag::JpegTables, 0).first > TTIFFJPEGDecoder::kMaxTablesSize) {
        throw EGraphicCompression(msg::JpegBogusTables);
    }
    info.JpegTableData = directory.BytesOf(tifftag::JpegTables);
    return std::make_unique<TTIFFJPEGDecoder>(format, info.JpegTableData);
}

}  // namespace

std::unique_ptr<TDecoder> CreateStripDecoder(TImageProperties& info, const TTiffDirectory& directory) {
    switch (info.CompressionKind) {
        // DecodeBytes takes the missing decoder as the sign to copy the stored bytes as they are.
        case CompressionKind::None: return nullptr;
        case CompressionKind::PackBits:
        case CompressionKind::Lzw:
        case CompressionKind::Deflate: return CreateStatelessDecoder(info.CompressionKind);
        case CompressionKind::Fax3:
        case CompressionKind::FaxRle:
        case CompressionKind::FaxRleWord: return CreateFaxDecoder(info, directory);
        case CompressionKind::Jpeg: return CreateJpegDecoder(info, directory);
        case CompressionKind::Thunderscan:
            CheckSingleSample(info, 4);
            return std::make_unique<TThunderDecoder>(BlockWidth(info));
        default: RaiseUnsupportedCompression();
    }
}

std::unique_ptr<TDecoder> CreateStatelessDecoder(CompressionKind kind) {
    switch (kind) {
        case CompressionKind::PackBits: return std::make_unique<TPackbitsRLEDecoder>();
        case CompressionKind::Lzw: return std::make_unique<TTIFFLZWDecoder>();
        case CompressionKind::Deflate:
            // Each strip or tile is compressed as a stream of its own, so the decoder has to start
            // afresh on every call.
            return std::make_unique<TLZ77Decoder>(TLZ77Decoder::PartialFlush, /*resetEachCall=*/true,
                                                  TLZ77Decoder::TChecksum::Skipped);
        default: return nullptr;
    }
}

bool ReversesFillOrderFirst(CompressionKind kind) {
    return kind != CompressionKind::Jpeg && kind != CompressionKind::OldJpeg;
}

ColorModel JpegSourceModel(ColorModel stored) {
    switch (stored) {
        case ColorModel::Gray: return ColorModel::Gray;
        case ColorModel::Cmyk: return ColorModel::Cmyk;
        // Also catches models that CreateJpegDecoder refuses, so the answer means something only
        // for a picture whose decoder could be built.
        default: return ColorModel::Bgr;
    }
}

// Ask once the load is over, when the count of truncated pieces is final. However many ran out,
// the text is the same, and other decoders give null.
const char* LoadWarningOf(const TDecoder& decoder) {
    const auto* jpeg = dynamic_cast<const TTIFFJPEGDecoder*>(&decoder);
    return jpeg != nullptr && jpeg->TruncatedPieces() > 0 ? msg::JpegUnexpectedEnd : nullptr;
}

}  // namespace velmora
