// PNG layout: an 8-byte signature, then chunks of (big-endian length, four
// type letters, data, CRC-32 over type and data). IHDR comes first; the image
// data is one zlib stream split over consecutive IDAT chunks, each row a
// filter-type byte plus filtered bytes, optionally in seven Adam7 passes.
//
// Hostile files: chunk lengths beyond the data the stream holds (refused
// before any buffer is sized), short IHDR/gAMA/bKGD/tRNS chunks (refused),
// absurd image sizes (refused against the surface limit, or for rows handed
// on as they are finished, against the limit of two rows), zlib streams that
// end early or carry extra data, and IDAT runs that stop before the last row
// (decoding stops there; the rest of the surface keeps the background, so a
// tiny file claiming a huge image costs one fill, not a pass over every row).
// Large pictures without interlacing inflate on a second thread
// (PngInflateThread.h); the thread runs the same row-by-row inflate, so a
// hostile file fails at the same row with the same message either way.

#include "formats/png/Png.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "codecs/PngFilters.h"
#include "color/ColorManager.h"
#include "formats/Messages.h"
#include "formats/png/PngChunks.h"
#include "formats/png/PngInflateThread.h"
#include "platform/Checked.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace velmora {

VELMORA_READER_CLASS(TPNGGraphic, PngClass)

using png::BigEndian32;
using png::UnfilterRow;

namespace {

constexpr const char* kFormatName = "PNG";
constexpr std::array<std::uint8_t, 8> kSignature = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::size_t kIhdrLength = 13;
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr float kScreenGamma = 2.2f;

enum PngColorType : std::uint8_t { Grey = 0, Rgb = 2, Indexed = 3, GreyAlpha = 4, RgbAlpha = 6 };

struct TAdam7Pass {
    std::uint32_t FirstRow;
    std::uint32_t RowStep;
    std::uint32_t FirstColumn;
    std::uint32_t ColumnStep;
    std::uint8_t PixelMask;  // the pass's columns within each group of eight
};

constexpr std::array<TAdam7Pass, 7> kAdam7 = {{
    {0, 8, 0, 8, 0x80},
    {0, 8, 4, 8, 0x08},
    {4, 8, 0, 4, 0x88},
    {0, 4, 2, 4, 0x22},
    {2, 4, 0, 2, 0xAA},
    {0, 2, 1, 2, 0x55},
    {1, 2, 0, 1, 0xFF},
}};

// A picture without interlacing: one pass over every row and column.
constexpr TAdam7Pass kWholeRows = {0, 1, 0, 1, 0xFF};

// The rows inflated ahead of the un-filtering: a ring of about this size,
// and no ring at all where four rows would not fit in the larger bound.
constexpr std::size_t kRingBytes = std::size_t{512} << 10;
constexpr std::size_t kMaxRingBytes = std::size_t{4} << 20;

std::uint16_t BigEndian16(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

// A 16-bit sample on the 0..255 scale (integer arithmetic).
std::uint32_t ScaledSample(std::uint16_t value) {
    return std::uint32_t{value} * 255 / 65535;
}

std::uint32_t ColorValue(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    return (red & 0xFF) | ((green & 0xFF) << 8) | ((blue & 0xFF) << 16);
}

// How each colour type reaches the surface. Target samples have the source
// depth (2 bits widened to 4), at most 8 bits.
struct TConversion {
    std::uint8_t ColorType;
    std::uint32_t Depths;  // bit d set: depth d is accepted
    ColorModel Source;
    ColorModel Target;
    std::uint8_t Samples;        // as the engine counts them
    std::uint8_t StoredSamples;  // as the rows store them
    TPixelFormat Format;         // pfCustom: the engine's choice for the target depth
    bool GreyPalette;
};

constexpr std::uint32_t kSubByteAnd8 = (1u << 1) | (1u << 2) | (1u << 4) | (1u << 8);
constexpr std::uint32_t k8And16 = (1u << 8) | (1u << 16);

constexpr TConversion kConversions[] = {
    {Grey, kSubByteAnd8 | (1u << 16), ColorModel::Gray, ColorModel::Gray, 1, 1, TPixelFormat::pfCustom, true},
    {Rgb, k8And16, ColorModel::Rgb, ColorModel::Bgr, 3, 3, TPixelFormat::pf24bit, false},
    {Indexed, kSubByteAnd8, ColorModel::Indexed, ColorModel::Indexed, 1, 1, TPixelFormat::pfCustom, false},
    // The engine steps over the alpha sample; the image becomes grey levels.
    {GreyAlpha, k8And16, ColorModel::GrayAlpha, ColorModel::Indexed, 1, 2, TPixelFormat::pf8bit, true},
    {RgbAlpha, k8And16, ColorModel::Rgba, ColorModel::Bgra, 4, 4, TPixelFormat::pf32bit, false},
};

// The least data bKGD and tRNS need for the fields read from them.
std::size_t BackgroundBytes(std::uint8_t colorType) {
    return colorType == Grey || colorType == GreyAlpha ? 2 : colorType == Rgb || colorType == RgbAlpha ? 6 : 1;
}

std::size_t TransparencyBytes(std::uint8_t colorType) {
    return colorType == Grey ? 2 : colorType == Rgb ? 6 : 0;
}

// Bytes of one stored row including its filter-type byte.
std::uint64_t CalcRowSize(std::uint32_t pixels, std::uint32_t bitDepth, std::uint32_t samplesPerPixel) {
    return PackedRowBytes(pixels, bitDepth) * samplesPerPixel + 1;
}

}  // namespace

bool TPNGGraphic::AcceptsStream(TStream& stream) {
    std::array<std::uint8_t, 8> head{};
    return stream.Remaining() > static_cast<std::int64_t>(kSignature.size()) && stream.Peek(head.data(), head.size()) &&
           head == kSignature;
}

bool TPNGGraphic::ProbeProperties(TStream& stream, std::uint32_t imageIndex) {
    TVuvaradEzGraphic::ProbeProperties(stream, imageIndex);
    std::array<std::uint8_t, 8> head{};
    if (stream.Read(head.data(), head.size()) != head.size() || head != kSignature) {
        return false;
    }
    std::vector<std::uint8_t> buffer;
    png::TChunkReader chunk(stream, buffer);
    chunk.ReadHeader();
    if (!chunk.Is("IHDR") || chunk.Length() < kIhdrLength) {
        return false;
    }
    ImageInfo.Flags.Include(ImageFlag::BigEndian);
    const auto ihdr = chunk.ReadData();
    const std::uint32_t width = BigEndian32(ihdr.subspan(0, 4));
    const std::uint32_t height = BigEndian32(ihdr.subspan(4, 4));
    if (width == 0 || height == 0) {
        return false;
    }
    ImageInfo.Width = width;
    ImageInfo.Height = height;
    ImageInfo.CompressionKind = ihdr[10] == 0 ? CompressionKind::Deflate : CompressionKind::Unknown;
    ImageInfo.SampleBits = ihdr[8];
    const auto conversion = std::ranges::find(kConversions, ihdr[9], &TConversion::ColorType);
    const bool known = conversion != std::end(kConversions);
    ImageInfo.ColorModel = known ? conversion->Source : ColorModel::Unknown;
    ImageInfo.SampleCount = known ? conversion->Samples : 1;  // grey+alpha counts 1: the alpha is stepped over
    ImageInfo.PixelBits = static_cast<std::uint8_t>(ImageInfo.SampleCount * ImageInfo.SampleBits);
    ImageInfo.PngFilterMethod = ihdr[11];
    ImageInfo.IsInterlaced = ihdr[12] != 0;
    ImageInfo.AlphaPresent = ImageInfo.ColorModel == ColorModel::GrayAlpha ||
                             ImageInfo.ColorModel == ColorModel::Rgba || ImageInfo.ColorModel == ColorModel::Bgra;

    // The gamma may stand anywhere before IEND, even after the image data.
    for (;;) {
        chunk.ReadHeader();
        if (chunk.Is("gAMA")) {
            if (chunk.Length() < 4) {
                return false;
            }
            ImageInfo.Gamma = static_cast<float>(BigEndian32(chunk.ReadData())) / 100000.0f;
            return true;
        }
        chunk.Skip();
        if (chunk.Is("IEND")) {
            return true;
        }
    }
}

// One load: the chunk loop, the image rows and everything they need. Nothing
// here outlives the load but the surface and ImageInfo.
class TPNGGraphic::TLoad {
public:
    TLoad(TPNGGraphic& graphic, TStream& stream)
        : graphic_(graphic), converter_(graphic.PixelConverter()), chunk_(stream, chunkBuffer_), imageData_(chunk_) {}

    ~TLoad() { graphic_.EndProgress(); }
    TLoad(const TLoad&) = delete;
    TLoad& operator=(const TLoad&) = delete;

    void Run();

private:
    void ConfigureConversion();
    void ReadBackground(std::span<const std::uint8_t> data);
    void ReadTransparency(std::span<const std::uint8_t> data);
    void KeepAlpha(const TAdam7Pass& pass, std::uint32_t y, std::uint32_t pixels, std::span<const std::uint8_t> stored);
    void ReadImageRows();
    enum class TRowProgress { None, ThisRow, NextRow };
    void ReadRows(const TAdam7Pass& pass, TRowProgress progress);
    bool ReadRowsAhead(std::size_t rowSize);
    void ConvertRow(const TAdam7Pass& pass, std::uint32_t y, std::uint32_t pixels, std::span<std::uint8_t> current,
                    std::span<const std::uint8_t> prior, TRowProgress progress);
    void FillBackground();

    TPNGGraphic& graphic_;
    TColorManager& converter_;
    std::vector<std::uint8_t> chunkBuffer_;
    png::TChunkReader chunk_;
    png::TImageData imageData_;

    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint8_t bitDepth_ = 0;
    std::uint8_t colorType_ = 0;
    std::uint8_t interlaceMethod_ = 0;

    bool configured_ = false;
    bool imageRead_ = false;
    bool dataRanOut_ = false;
    std::uint32_t bytesPerPixel_ = 1;
    HPALETTE palette_;
    std::uint32_t paletteEntries_ = 0;
    std::uint32_t background_ = kWhite;

    std::vector<std::uint8_t> currentRow_;
    std::vector<std::uint8_t> priorRow_;
};

void TPNGGraphic::LoadFromStream(TStream& stream) {
    transparentColor_ = NoColor;
    indexAlpha_.clear();
    alphaPlane_.clear();
    if (!BeginLoad(stream, msg::Preparing)) {
        RaiseFormatError(msg::InvalidImage, {kFormatName});
    }
    stream.SetPosition(LoadOrigin + static_cast<std::int64_t>(kSignature.size()));
    TLoad(*this, stream).Run();
}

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
            if (colorType_ == Indexed) {
                ConfigureConversion();
                paletteEntries_ = static_cast<std::uint32_t>(entries.size() / 3);
                palette_ = converter_.BuildColorPalette({entries}, PaletteLayout::Interleaved3x8, paletteEntries_,
                                                        false);
            }
            chunk_.ReadHeader();
            continue;
        } else if (chunk_.Is("gAMA")) {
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
    const auto row = std::ranges::find_if(kConversions, [this](const TConversion& c) {
        return c.ColorType == colorType_ && bitDepth_ <= 16 && (c.Depths & (1u << bitDepth_)) != 0;
    });
    if (row == std::end(kConversions)) {
        RaiseFormatError(msg::InvalidColorFormat, {kFormatName});
    }
    converter_.SetSourceColorModel(row->Source);
    converter_.SetTargetColorModel(row->Target);
    converter_.SetSourceSampleCount(row->Samples);
    converter_.SetTargetSampleCount(row->Samples);
    converter_.SetSourceSampleBits(bitDepth_);
    converter_.SetTargetSampleBits(bitDepth_ == 2 ? 4 : std::min<std::uint8_t>(bitDepth_, 8));
    graphic_.SetPixelFormat(row->Format == TPixelFormat::pfCustom ? converter_.PixelFormatFor(ConversionSide::TargetSide)
                                                                  : row->Format);
    if (row->GreyPalette) {
        palette_ = converter_.BuildGrayPalette(false);
    }
    bytesPerPixel_ = std::max(1u, row->StoredSamples * bitDepth_ / 8u);
    configured_ = true;
}

void TPNGGraphic::TLoad::ReadBackground(std::span<const std::uint8_t> data) {
    switch (colorType_) {
        case Grey:
        case GreyAlpha: {
            const std::uint16_t sample = BigEndian16(data);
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

void TPNGGraphic::TLoad::ReadTransparency(std::span<const std::uint8_t> data) {
    if (colorType_ == Grey) {
        const std::uint16_t sample = BigEndian16(data);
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
        for (std::size_t i = 0; i < std::min<std::size_t>(data.size(), paletteEntries_); ++i) {
            greys[3 * i] = greys[3 * i + 1] = greys[3 * i + 2] = data[i];
        }
        const TConvertOptions flags = converter_.TargetFlags;
        converter_.TargetFlags.Exclude(ConvertOption::WithGamma);
        const HPALETTE alphas =
            converter_.BuildColorPalette({greys}, PaletteLayout::Interleaved3x8, paletteEntries_, false);
        converter_.TargetFlags = flags;
        graphic_.indexAlpha_.clear();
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
        const std::uint32_t value = std::min(background_, (1u << bits) - 1);
        std::uint8_t byte = 0;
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
    graphic_.FillBlankRows(pattern);
}

void TPNGGraphic::TLoad::ReadImageRows() {
    imageRead_ = true;
    graphic_.StartProgress(msg::Transfering);
    if (!configured_) {
        ConfigureConversion();
    }
    const std::uint32_t samplesPerPixel = bitDepth_ == 16 ? bytesPerPixel_ / 2 : bytesPerPixel_;
    if (palette_) {
        graphic_.SetPalette(std::move(palette_));
    }
    // Interlaced rows are written pass by pass: only whole rows in file
    // order can leave as they are finished.
    graphic_.SizeRows(width_, height_, interlaceMethod_ != 1);
    // Two rows of the full width serve every pass. 16-bit rows are wider
    // than the surface's, so they get the surface's byte limit of their own.
    const std::uint64_t wideRowSize = CalcRowSize(width_, bitDepth_, samplesPerPixel);
    if (2 * wideRowSize > kMaxSurfaceBytes) {
        RaiseFormatError(msg::ImageTooLarge, {width_, height_});
    }
    const auto rowSize = static_cast<std::size_t>(wideRowSize);
    FillBackground();
    // The grey surface cannot hold the alpha: it is kept beside it, opaque
    // where the data never reaches. Only a whole picture can be flattened.
    if (colorType_ == GreyAlpha && !graphic_.RowsStreamed()) {
        graphic_.alphaPlane_.assign(std::size_t{width_} * height_, 255);
    }

    if (interlaceMethod_ == 1) {
        currentRow_.assign(rowSize, 0);
        priorRow_.assign(rowSize, 0);
        for (std::size_t p = 0; p < kAdam7.size(); ++p) {
            // Only the last pass, which fills whole rows, reports progress.
            ReadRows(kAdam7[p], p + 1 == kAdam7.size() ? TRowProgress::NextRow : TRowProgress::None);
        }
    } else if (!ReadRowsAhead(rowSize)) {
        currentRow_.assign(rowSize, 0);
        priorRow_.assign(rowSize, 0);
        ReadRows(kWholeRows, TRowProgress::ThisRow);
    }
    currentRow_ = {};
    priorRow_ = {};

    // The rest of the run is read (and CRC-checked) but not decoded.
    while (chunk_.Is("IDAT")) {
        chunk_.ReadData();
        chunk_.ReadHeader();
    }
}

// Inflates, un-filters and converts the rows of one pass (or of the whole
// image: one pass over every row and column).
void TPNGGraphic::TLoad::ReadRows(const TAdam7Pass& pass, TRowProgress progress) {
    if (width_ <= pass.FirstColumn || height_ <= pass.FirstRow || dataRanOut_) {
        return;
    }
    const std::uint32_t pixels = (width_ - pass.FirstColumn + pass.ColumnStep - 1) / pass.ColumnStep;
    const std::uint32_t samplesPerPixel = bitDepth_ == 16 ? bytesPerPixel_ / 2 : bytesPerPixel_;
    const auto rowSize = static_cast<std::size_t>(CalcRowSize(pixels, bitDepth_, samplesPerPixel));
    std::fill_n(priorRow_.begin(), rowSize, 0);  // every pass starts against a zero row
    for (std::uint32_t y = pass.FirstRow; y < height_; y += pass.RowStep) {
        const std::span<std::uint8_t> current(currentRow_.data(), rowSize);
        const std::size_t filled = imageData_.InflateInto(current);
        if (filled == 0) {
            dataRanOut_ = true;
            return;
        }
        ConvertRow(pass, y, pixels, current, priorRow_, progress);
        std::swap(currentRow_, priorRow_);
        if (filled < rowSize) {
            dataRanOut_ = true;
            return;
        }
    }
}

// The rows of a non-interlaced picture, inflated on a second thread when
// the picture is large enough for the thread to pay and its rows fit a small
// ring. Answers false where the rows are left to ReadRows.
bool TPNGGraphic::TLoad::ReadRowsAhead(std::size_t rowSize) {
    if (std::uint64_t{rowSize} * height_ < graphic_.inflateThreadBytes_ ||
        rowSize * png::TInflateThread::MinRingRows > kMaxRingBytes) {
        return false;
    }
    TSecondThreadRef thread(graphic_.SharedSecondThread());
    if (!thread->Available()) {
        return false;  // no second thread to be had
    }
    // Summing the inflated bytes is left to this thread: the worker only inflates.
    imageData_.LeaveChecksumToCaller(true);
    png::TInflateThread inflater(*thread, [this](std::span<std::uint8_t> row) { return imageData_.InflateInto(row); },
                                 rowSize, height_, kRingBytes);
    for (std::uint32_t y = 0; y < height_; ++y) {
        const png::TInflateThread::TRow row = inflater.Next();
        imageData_.CheckMade(y, row.Bytes.first(row.Filled));
        if (row.Filled == 0) {
            break;
        }
        ConvertRow(kWholeRows, y, width_, row.Bytes, row.Prior, TRowProgress::ThisRow);
        if (row.Filled < rowSize) {
            break;
        }
    }
    return true;
}

// Un-filters one inflated row against the one before and converts it into
// the surface.
void TPNGGraphic::TLoad::ConvertRow(const TAdam7Pass& pass, std::uint32_t y, std::uint32_t pixels,
                                    std::span<std::uint8_t> current, std::span<const std::uint8_t> prior,
                                    TRowProgress progress) {
    UnfilterRow(current[0], current.subspan(1), prior.subspan(1, current.size() - 1), bytesPerPixel_);
    converter_.TranslateRow({std::span<const std::uint8_t>(current.subspan(1))}, graphic_.RowTarget(y), width_,
                            pass.PixelMask);
    if (!graphic_.alphaPlane_.empty()) {
        KeepAlpha(pass, y, pixels, current.subspan(1));
    }
    if (progress != TRowProgress::None) {
        graphic_.RowProgress(progress == TRowProgress::NextRow ? y + 1 : y, height_);
    }
}

// Grey+alpha pixels: alpha is the second sample (its high byte at 16 bits).
void TPNGGraphic::TLoad::KeepAlpha(const TAdam7Pass& pass, std::uint32_t y, std::uint32_t pixels,
                                   std::span<const std::uint8_t> stored) {
    const std::size_t sampleBytes = bitDepth_ / 8u;
    std::uint8_t* alpha = graphic_.alphaPlane_.data() + std::size_t{y} * width_;
    for (std::uint32_t i = 0; i < pixels; ++i) {
        alpha[pass.FirstColumn + std::size_t{i} * pass.ColumnStep] = stored[(2 * std::size_t{i} + 1) * sampleBytes];
    }
}

}  // namespace velmora
