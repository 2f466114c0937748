/*
 * Drives one TIFF load from the parsed directory to finished rows, working out the geometry and
 * colour setup before any row is transferred. Run picks the decoder, then SettleShape fills the
 * basic layout that ConfigureColor and SettleBlocks build on. ReadBands does the transfer, using
 * that layout and the block offsets and byte counts collected in Run. Pictures that fail the
 * checks in these stages raise an exception before ReadBands starts. Run ends the decoder and the
 * progress display on failure as well as on success.
 */
#include "formats/tiff/TiffLoader.h"

#include <algorithm>
#include <cmath>

#include "color/ColorManager.h"
#include "formats/Messages.h"
#include "formats/tiff/Tiff.h"
#include "formats/tiff/TiffDecoders.h"
#include "platform/Checked.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace velmora {

namespace {

// First arguments of the not-supported message besides the compression's.
constexpr const char* kBitDepthIs = "The bit depth is";
constexpr const char* kSampleFormatIs = "The sample format is";
constexpr const char* kColorModelIs = "The color model is";
constexpr const char* kPredictorIs = "The predictor is";
constexpr const char* kSubsamplingIs = "The chroma subsampling is";

constexpr std::uint32_t kMaxSamples = 255;
constexpr std::uint32_t kUnsignedSamples = 1;
constexpr std::uint32_t kHorizontalDifferencing = 2;
// Three colour planes of 256 entries, the most an 8-bit index can address.
constexpr std::size_t kMaxColorMapValues = 768;
// 256 KiB, the aim for one piece of an uncompressed strip; SettleBlocks turns it into a row count.
constexpr std::uint64_t kPieceBytes = std::uint64_t{1} << 18;

[[noreturn]] void RaiseInvalid() {
    throw EInvalidGraphic(msg::InvalidImage, {kTiffShortName});
}

[[noreturn]] void RaiseUnsupported(const char* what) {
    throw EInvalidGraphic(msg::UnsupportedFeature, {what, kTiffShortName});
}

// Testing the remainder, instead of adding b - 1 to a, cannot overflow for large a. CeilDiv(10, 4)
// is 2 + 1 = 3; b must not be 0.
std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

bool IsJpeg(CompressionKind kind) { return kind == CompressionKind::Jpeg || kind == CompressionKind::OldJpeg; }

// Samples per pixel the engine reads for a colour model, and the fewest a file may store.
std::uint32_t EngineSamplesOf(ColorModel model) {
    switch (model) {
        case ColorModel::Gray:
        case ColorModel::Indexed: return 1;
        case ColorModel::Rgba:
        case ColorModel::Cmyk: return 4;
        default: return 3;
    }
}

bool IsGrayOrIndexed(ColorModel model) { return model == ColorModel::Gray || model == ColorModel::Indexed; }

// Depths below a byte are accepted for the one-sample models alone, and 16 bits for all but
// palette indices. CheckDepthAndSamples does not apply this table to JPEG data.
bool IsAllowedDepth(ColorModel model, std::uint32_t bits) {
    switch (bits) {
        case 1:
        case 2:
        case 4: return IsGrayOrIndexed(model);
        case 8: return true;
        case 16: return model != ColorModel::Indexed;
        default: return false;
    }
}

bool IsChromaStep(std::uint32_t step) { return step == 1 || step == 2 || step == 4; }

// Coefficients that would make the chroma tables divide by zero or overflow fall back to Rec. 601.
std::vector<float> SaneLumaWeights(const std::vector<float>& weights) {
    // NaN and the bounds 0 and 1 themselves are rejected. One bad weight replaces all three, so
    // file values and defaults are never mixed.
    const bool sane = weights.size() >= 3 && std::ranges::all_of(weights.begin(), weights.begin() + 3, [](float w) {
                          return std::isfinite(w) && w > 0.0f && w < 1.0f;
                      });
    return sane ? std::vector<float>(weights.begin(), weights.begin() + 3) : std::vector<float>{0.299f, 0.587f, 0.114f};
}

}  // namespace

void TTiffLoader::Run() {
    TImageProperties& info = reader_.ImageInfo;
    bool begun = false;
    reader_.ClearLoadWarnings();
    try {
        // Unsupported compressions are refused before anything else.
        decoder_ = CreateStripDecoder(info, reader_.directory_);
        // Needs decoder_ to be settled: a null one means there is nothing to unpack, which turns
        // the predictor off here and allows piecewise strips in SettleBlocks.
        SettleShape();
        ConfigureColor();
        SettleBlocks();
        const TTiffDirectory& d = reader_.directory_;
        // Early tiled files list their tiles under the strip tags.
        const bool tileTags = layout_.Tiled && d.LocateEntry(tifftag::TileOffsets) != nullptr;
        offsets_ = d.IntegersOf(tileTags ? tifftag::TileOffsets : tifftag::StripOffsets);
        byteCounts_ = d.IntegersOf(tileTags ? tifftag::TileByteCounts : tifftag::StripByteCounts);
        // The list is empty when the tag is absent, has a type without integers, or points beyond
        // the stream.
        if (offsets_.empty()) {
            RaiseInvalid();
        }
        info.StripTotal = static_cast<std::uint32_t>(offsets_.size());
        // Blocks may share bytes, but all of them together read at most
        // twice the stream: overlapping claims cannot multiply the work.
        packedBudget_ = 2 * stream_.Size();
        if (decoder_) {
            decoder_->BeginUnpack();
            // Set only after BeginUnpack has returned, so the handler below ends just a decoder
            // that really began.
            begun = true;
        }
        // The earlier progress section ends and the transfer's begins, so the one EndProgress in
        // the handler closes whichever is open.
        reader_.EndProgress();
        reader_.StartProgress(msg::Transfering);
        ReadBands();
        if (decoder_) {
            // Asked for while the decoder still exists; the reset below destroys it.
            if (const char* warning = LoadWarningOf(*decoder_)) {
                reader_.AddLoadWarning(warning);
            }
            // Cleared before the call, so that an EndUnpack that throws is not called a second
            // time by the handler.
            begun = false;
            decoder_->EndUnpack();
            decoder_.reset();
        }
        reader_.EndProgress();
    } catch (...) {
        if (begun) {
            try {
                decoder_->EndUnpack();
            } catch (const Exception&) {
                // the first failure is the one to report
            }
        }
        decoder_.reset();
        reader_.EndProgress();
        throw;
    }
}

void TTiffLoader::SettleShape() {
    TImageProperties& info = reader_.ImageInfo;
    TTiffLayout& L = layout_;
    L.Width = info.Width;
    L.Height = info.Height;
    L.Samples = reader_.samplesPerPixel_;
    // Samples and Bits must be in place before CheckDepthAndSamples, which reads them from
    // layout_. bitsPerSample_ must hold at least one entry.
    L.Bits = reader_.bitsPerSample_[0];
    CheckDepthAndSamples();

    const ColorModel model = info.ColorModel;
    // For JPEG the count follows the model from JpegSourceModel, not the file's sample count.
    // Otherwise the smaller number wins: Rgba stored with 3 samples gives min(4, 3) = 3, and Rgb
    // stored with 5 gives 3.
    L.EngineSamples = IsJpeg(info.CompressionKind) ? EngineSamplesOf(JpegSourceModel(model))
                                                   : std::min(EngineSamplesOf(model), L.Samples);
    // With a single sample both arrangements store the same bytes, so it is handled as chunky.
    L.Planar = info.PlaneLayout == 2 && L.Samples > 1;
    // A planar RGB picture with 5 samples decodes 3 planes of one sample each; a chunky one
    // decodes a single plane of 5 samples.
    L.UsedPlanes = L.Planar ? L.EngineSamples : 1;
    L.PlaneSamples = L.Planar ? 1 : L.Samples;

    // JPEG pictures keep the steps at 1, 1 whatever ChromaSubsampling holds. A single listed step
    // serves both directions.
    if (model == ColorModel::YCbCr && !IsJpeg(info.CompressionKind)) {
        const std::vector<std::uint8_t>& steps = info.ChromaSubsampling;
        L.ChromaCols = steps.empty() ? 1 : steps[0];
        L.ChromaRows = steps.size() < 2 ? L.ChromaCols : steps[1];
    }
    const bool subsampled = L.ChromaCols != 1 || L.ChromaRows != 1;
    // The vertical step may not exceed the horizontal one: 2 by 1 and 2 by 2 pass, 1 by 2 is
    // refused.
    if (subsampled && (!IsChromaStep(L.ChromaCols) || !IsChromaStep(L.ChromaRows) || L.ChromaRows > L.ChromaCols ||
                       L.Bits != 8 || L.Planar || L.Samples != 3)) {
        RaiseUnsupported(kSubsamplingIs);
    }

    L.UndoPredictor = decoder_ != nullptr && info.PredictorKind == kHorizontalDifferencing;
    // Differences are undone on whole 8-bit or 16-bit samples. Subsampled data groups several luma
    // values with shared chroma, so a sample's left neighbour is not at a fixed distance.
    if (L.UndoPredictor && ((L.Bits != 8 && L.Bits != 16) || subsampled)) {
        RaiseUnsupported(kPredictorIs);
    }
    L.SwapWords = info.Flags.Has(ImageFlag::BigEndian) && L.Bits == 16 &&
                  (model == ColorModel::Cmyk || model == ColorModel::CieLab || model == ColorModel::YCbCr);
    // The flag has an effect only for compressions that ReversesFillOrderFirst accepts.
    L.ReverseBits = info.Flags.Has(ImageFlag::ReversedBits) && ReversesFillOrderFirst(info.CompressionKind);
    L.BigEndian = info.Flags.Has(ImageFlag::BigEndian);
}

void TTiffLoader::SettleBlocks() {
    TImageProperties& info = reader_.ImageInfo;
    TTiffLayout& L = layout_;
    const bool subsampled = L.ChromaCols != 1 || L.ChromaRows != 1;
    // Held in 64 bits so that the products with a width below cannot wrap at 32 bits.
    const std::uint64_t planeBits = std::uint64_t{L.PlaneSamples} * L.Bits;
    std::uint64_t blockRows = 0;
    L.Tiled = info.Flags.Has(ImageFlag::Tiled);
    if (L.Tiled) {
        L.BlockCols = info.TileCols;
        L.TileRows = info.TileRows;
        // Partial tiles at the right and bottom count as whole ones: 1000 by 600 pixels in 256 by
        // 256 tiles gives 4 across and 3 down, 12 per plane.
        L.BlocksAcross = CeilDiv(L.Width, L.BlockCols);
        L.BlocksPerPlane = L.BlocksAcross * CeilDiv(L.Height, L.TileRows);
        // Tiles are placed side by side on byte boundaries.
        if ((L.BlocksAcross > 1 && L.BlockCols * planeBits % 8 != 0) || L.BlockCols % L.ChromaCols != 0 ||
            L.TileRows % L.ChromaRows != 0) {
            // Either a neighbouring tile would begin in the middle of a byte, as with 20-pixel
            // tiles at 1 bit, or a chroma unit would straddle a tile edge. A lone tile across may
            // end within a byte.
            RaiseInvalid();
        }
        blockRows = std::min(L.TileRows, L.Height);
    } else {
        L.BlockCols = L.Width;
        const std::vector<std::uint32_t>& counts = info.StripRowCounts;
        // A strip without rows is refused; the last count also serves as a divisor below.
        if (std::ranges::find(counts, 0u) != counts.end()) {
            RaiseInvalid();
        }
        std::uint64_t start = 0;
        // Counts for strips that would start at or below the bottom edge are ignored. The running
        // sum is 64-bit because one count alone may be close to 2^32.
        for (std::size_t k = 0; k < counts.size() && start < L.Height; ++k) {
            L.StripStarts.push_back(start);
            start += counts[k];
            blockRows = std::max<std::uint64_t>(blockRows, counts[k]);
        }
        L.LastStripRows = counts[L.StripStarts.size() - 1];
        // Rows not covered by the listed counts are split by the last one. With height 100 and the
        // single count 16, one strip is listed and the other 84 rows need 6 more, 7 in all.
        L.BlocksPerPlane = start >= L.Height
                               ? L.StripStarts.size()
                               : L.StripStarts.size() + CeilDiv(L.Height - start, L.LastStripRows);
        // A strip may claim more rows than the picture has, but no band needs more than Height.
        blockRows = std::min<std::uint64_t>(blockRows, L.Height);
    }
    if (subsampled) {
        // Sized for chroma already replicated, at three bytes per pixel, not for the packed form
        // in the file.
        L.BlockRowBytes = std::uint64_t{L.BlockCols} * 3;
        L.BandRowBytes = std::uint64_t{L.Width} * 3;
    } else {
        // Rows are padded to whole bytes: 10 pixels of 1 bit take 2 bytes.
        L.BlockRowBytes = CeilDiv(L.BlockCols * planeBits, 8);
        L.BandRowBytes = CeilDiv(L.Width * planeBits, 8);
    }
    // Plain strips are read a few rows at a time, so a single-strip picture
    // is never held whole.
    L.StripPieces = !L.Tiled && !subsampled && !decoder_;
    if (L.StripPieces) {
        // A row of 9000 bytes gives 262144 / 9000 = 29 rows per piece. A row longer than a piece
        // would give 0, so at least one row is kept, and a piece never exceeds the tallest strip.
        blockRows = std::clamp<std::uint64_t>(kPieceBytes / L.BlockRowBytes, 1, blockRows);
    }
    L.MaxBandRows = blockRows;
    // This limits one block or piece. The whole picture is measured in ConfigureColor, and there
    // only when rows are not streamed.
    CheckSurfaceSize(L.BlockCols, blockRows, static_cast<std::uint32_t>(planeBits));
    if (L.BlockRowBytes * blockRows > INT32_MAX) {
        RaiseInvalid();
    }
    // With at least one row per block, the test above keeps this value within 32 bits.
    info.RowBytes = static_cast<std::uint32_t>(L.BlockRowBytes);
}

void TTiffLoader::CheckDepthAndSamples() const {
    const TImageProperties& info = reader_.ImageInfo;
    const TTiffLayout& L = layout_;
    const ColorModel model = info.ColorModel;
    if (model == ColorModel::Unknown) {
        RaiseUnsupported(kColorModelIs);
    }
    // Rgba is let through with three stored samples, which is why SettleShape takes a minimum for
    // EngineSamples.
    if (L.Samples == 0 || L.Samples > kMaxSamples || L.Samples < EngineSamplesOf(model == ColorModel::Rgba ? ColorModel::Rgb : model)) {
        RaiseInvalid();
    }
    const std::vector<std::uint32_t>& bits = reader_.bitsPerSample_;
    const auto sameDepth = [&](std::uint32_t b) { return b == L.Bits; };
    // Depths listed beyond the sample count are ignored, and a file listing fewer depths than
    // samples passes if those it lists agree. JPEG must also have equal depths.
    if (!std::all_of(bits.begin(), bits.begin() + std::min<std::size_t>(bits.size(), L.Samples), sameDepth) ||
        (!IsJpeg(info.CompressionKind) && !IsAllowedDepth(model, L.Bits))) {
        RaiseUnsupported(kBitDepthIs);
    }
    // Without the tag the list is empty and passes, in line with the TIFF default of unsigned
    // samples.
    const std::vector<std::uint32_t> formats = reader_.directory_.IntegersOf(tifftag::SampleFormat);
    if (std::ranges::any_of(formats, [](std::uint32_t f) { return f != kUnsignedSamples; })) {
        RaiseUnsupported(kSampleFormatIs);
    }
}

void TTiffLoader::ConfigureColor() {
    TImageProperties& info = reader_.ImageInfo;
    TColorManager& engine = reader_.PixelConverter();
    const TTiffLayout& L = layout_;
    // The engine belongs to the reader, so flags from an earlier load must not carry over.
    engine.SourceFlags = {};
    if (info.Flags.Has(ImageFlag::BigEndian)) {
        engine.SourceFlags.Include(ConvertOption::ByteSwap);
    }
    engine.SetSourceSampleBits(static_cast<std::uint8_t>(L.Bits));
    // 2-bit indices and levels have no surface format of their own.
    engine.SetTargetSampleBits(L.Bits == 16 ? 8 : L.Bits == 2 ? 4 : static_cast<std::uint8_t>(L.Bits));
    // The same choice as in SettleShape, so that the engine's model and EngineSamples agree.
    const ColorModel source = IsJpeg(info.CompressionKind) ? JpegSourceModel(info.ColorModel) : info.ColorModel;
    engine.SetSourceColorModel(source);
    ColorModel target = source;
    // Colour sources are converted to blue-first order. Gray and Indexed keep their model and get
    // a palette below.
    switch (source) {
        case ColorModel::Rgb:
        case ColorModel::Cmy:
        case ColorModel::Cmyk:
        case ColorModel::CieLab:
        case ColorModel::YCbCr: target = ColorModel::Bgr; break;
        case ColorModel::Rgba: target = ColorModel::Bgra; break;
        default: break;
    }
    engine.SetTargetColorModel(target);
    engine.SetSourceSampleCount(static_cast<std::uint8_t>(L.EngineSamples));
    // Four inks become three colour channels; for the other models the target count equals the
    // source count.
    engine.SetTargetSampleCount(source == ColorModel::Cmyk ? 3 : static_cast<std::uint8_t>(L.EngineSamples));
    if (source == ColorModel::CieLab) {
        engine.SourceFlags.Include(ConvertOption::FullRangeLightness);
    }

    // Asked only now, because the answer describes the target depth, model and sample count set
    // above.
    reader_.SetPixelFormat(engine.PixelFormatFor(ConversionSide::TargetSide));
    reader_.ProgressArea.Right = static_cast<std::int32_t>(std::min<std::uint32_t>(L.Width, INT32_MAX));

    if (target == ColorModel::Indexed) {
        ReadColorMap();
    } else if (target == ColorModel::Gray) {
        // MinIsWhite is handed to the palette builder, so no stored gray sample has to be inverted
        // in this setup.
        reader_.SetPalette(engine.BuildGrayPalette(info.Flags.Has(ImageFlag::MinIsWhite)));
    } else if (source == ColorModel::YCbCr) {
        // Subsampled chroma is replicated before conversion.
        engine.ConfigureYCbCr(SaneLumaWeights(reader_.lumaCoefficients_), 1, 1);
    }
    // Strips and tiles are gathered into whole rows before any row is
    // converted, so every row is final once written.
    reader_.SizeRows(L.Width, L.Height);
    // A whole surface also keeps everything stored within its limits,
    // whatever the depth; streamed rows only ever hold a band of it.
    if (!reader_.RowsStreamed()) {
        CheckSurfaceSize(L.Width, L.Height, static_cast<std::uint32_t>(std::uint64_t{L.Samples} * L.Bits));
    }
}

void TTiffLoader::ReadColorMap() {
    std::vector<std::uint32_t> values = reader_.directory_.IntegersOf(tifftag::ColorMap);
    if (values.size() > kMaxColorMapValues) {
        values.resize(kMaxColorMapValues);
    }
    const std::size_t entries = values.size() / 3;
    // A missing map, or one with fewer than three values, leaves the palette as it was and the
    // load goes on.
    if (entries == 0) {
        return;
    }
    // Stored in the file's byte order: the engine's ByteSwap undoes big-endian values.
    const bool bigEndian = reader_.ImageInfo.Flags.Has(ImageFlag::BigEndian);
    std::vector<std::uint8_t> bytes(entries * 3 * 2);
    for (std::size_t i = 0; i < entries * 3; ++i) {
        const auto v = static_cast<std::uint16_t>(values[i]);
        // The value 0x1234 is written as 12 34 for a big-endian file and as 34 12 otherwise.
        bytes[2 * i + (bigEndian ? 1 : 0)] = static_cast<std::uint8_t>(v);
        bytes[2 * i + (bigEndian ? 0 : 1)] = static_cast<std::uint8_t>(v >> 8);
    }
    const std::span<const std::uint8_t> all(bytes);
    // Each colour plane is contiguous, two bytes per entry: a full map has 768 / 3 = 256 entries
    // and planes of 512 bytes.
    const std::size_t plane = entries * 2;
    reader_.SetPalette(reader_.PixelConverter().BuildColorPalette(
        {all.subspan(0, plane), all.subspan(plane, plane), all.subspan(2 * plane, plane)}, PaletteLayout::Planar3x16,
        static_cast<std::uint32_t>(entries), false));
}

}  // namespace velmora
