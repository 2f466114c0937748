#include "formats/jpeg/JpegFile.h"

#include <algorithm>
#include <memory>
#include <span>
#include <stdexcept>

#include "color/CmykRows.h"
#include "imaging/JpegImage.h"
#include "platform/JpegCodec.h"
#include "platform/RowSink.h"

namespace velmora {
namespace {

// Rows a JPEG is decoded in before they go through the horizontal pass:
// few enough to still be in cache then, and to fault in few fresh pages.
constexpr std::uint32_t kJpegBandRows = 16;

// What the picture keeps of a file whose rows went to the scaler: its
// colour profile, for the copy.
std::unique_ptr<TBitmap> ProfileOnly(std::span<const std::uint8_t> data) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetColourProfile(ReadJpegIccProfile(data));
    return bitmap;
}

// The rows at 1/reduction of the size, made inside the inverse DCT.
void LoadReducedRows(std::span<const std::uint8_t> data, const TJpegHeader& header, std::uint32_t reduction,
                     TRowSink& sink) {
    const std::uint32_t width = ReducedJpegSide(header.Width, reduction);
    const std::uint32_t height = ReducedJpegSide(header.Height, reduction);
    if (!sink.BeginRows(width, height)) {
        throw std::logic_error("a sink that asked for reduced rows declined them");
    }
    const std::uint32_t rows = DecodeReducedJpegBands(
        data, reduction, kJpegBandRows,
        [&](const TDib& band, std::uint32_t firstRow, std::uint32_t count) { sink.TakeRows(band, 0, firstRow, count); });
    TDib blank = TDib::Create(width, 1, TPixelFormat::pf24bit);
    if (rows < height) {
        std::fill_n(blank.Row(0), blank.LineBytes(), std::uint8_t{128});
    }
    sink.EndRows(blank);
}

}  // namespace

void LoadJpegFile(const std::string& path, TPicture& picture, TRowSink* sink, TSecondThread* thread) {
    TJPEGImage jpeg;
    jpeg.LoadFromFile(path);
    // Inks go through the colour engine on the whole picture.
    const TJpegHeader header = ReadJpegHeader(jpeg.Data());
    if (sink != nullptr && header.Components != 4) {
        if (const std::uint32_t reduction = sink->RowReduction(header.Width, header.Height); reduction > 1) {
            LoadReducedRows(jpeg.Data(), header, reduction, *sink);
            picture.TakeGraphic(ProfileOnly(jpeg.Data()));
            return;
        }
    }
    if (sink != nullptr && header.Components != 4 &&
        sink->BeginRows(static_cast<std::uint32_t>(jpeg.Width()), static_cast<std::uint32_t>(jpeg.Height()))) {
        const TJpegCalls calls =
            JpegDecodesInTwo(header) && sink->TakeRowsFromTwoThreads() ? TJpegCalls::TwoAtOnce : TJpegCalls::OneAtATime;
        const std::uint32_t rows = DecodeJpegBands(
            jpeg.Data(), kJpegBandRows,
            [&](const TDib& band, std::uint32_t firstRow, std::uint32_t count) { sink->TakeRows(band, 0, firstRow, count); },
            calls, kSplitJpegFromPixels, thread);
        TDib blank = TDib::Create(static_cast<std::uint32_t>(jpeg.Width()), 1, TPixelFormat::pf24bit);
        if (rows < static_cast<std::uint32_t>(jpeg.Height())) {
            std::fill_n(blank.Row(0), blank.LineBytes(), std::uint8_t{128});
        }
        sink->EndRows(blank);
        picture.TakeGraphic(ProfileOnly(jpeg.Data()));
        return;
    }
    jpeg.SetCmykConverter(CmykToBgrRows());
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->Assign(jpeg);
    bitmap->SetColourProfile(ReadJpegIccProfile(jpeg.Data()));
    picture.TakeGraphic(std::move(bitmap));
}

}  // namespace velmora
