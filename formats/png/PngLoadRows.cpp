// The load's image rows: inflated (here or on a second thread), un-filtered,
// taken pass by pass when interlaced, and converted into the surface.

#include "formats/png/PngLoad.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "codecs/PngFilters.h"
#include "formats/Messages.h"
#include "formats/png/PngInflateThread.h"
#include "platform/Checked.h"
#include "platform/Exceptions.h"

namespace velmora {

using png::GreyAlpha;
using png::TAdam7Pass;
using png::UnfilterRow;

namespace {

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

// Bytes of one stored row including its filter-type byte.
std::uint64_t CalcRowSize(std::uint32_t pixels, std::uint32_t bitDepth, std::uint32_t samplesPerPixel) {
    return PackedRowBytes(pixels, bitDepth) * samplesPerPixel + 1;
}

}  // namespace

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
