#include "formats/jpeg/JpegFile.h"

#include <algorithm>

#include "color/CmykRows.h"
#include "imaging/JpegImage.h"
#include "platform/JpegCodec.h"
#include "platform/RowSink.h"

namespace velmora {
namespace {

// Rows a JPEG is decoded in before they go through the horizontal pass:
// few enough to still be in cache then, and to fault in few fresh pages.
constexpr std::uint32_t kJpegBandRows = 16;

}  // namespace

void LoadJpegFile(const std::string& path, TPicture& picture, TRowSink* sink, TSecondThread* thread) {
    TJPEGImage jpeg;
    jpeg.LoadFromFile(path);
    // Inks go through the colour engine on the whole picture.
    const TJpegHeader header = ReadJpegHeader(jpeg.Data());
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
        picture.TakeGraphic(std::make_unique<TBitmap>());
        return;
    }
    jpeg.SetCmykConverter(CmykToBgrRows());
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->Assign(jpeg);
    picture.TakeGraphic(std::move(bitmap));
}

}  // namespace velmora
