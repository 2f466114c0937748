/*
 * Loads a BMP through the picture's own loader or, given a sink and the stock bitmap class, by
 * decoding the stream here.
 */
#include "formats/bmp/BmpFile.h"

#include "platform/BmpCodec.h"
#include "platform/RowSink.h"
#include "platform/Stream.h"

namespace velmora {

void LoadBmpFile(const std::string& path, TPicture& picture, TRowSink* sink, const TGraphicClass& bmpClass) {
    if (sink == nullptr || &bmpClass != &TBitmap::Class) {
        picture.LoadFromFileAs(path, &bmpClass);
        return;
    }
    TFileStream stream(path, TFileMode::fmOpenRead);
    auto bitmap = std::make_unique<TBitmap>();
    TDib whole;
    // On false the pixels are in whole and the bitmap adopts them; on true the sink took the rows
    // and the bitmap stays as constructed.
    if (!LoadBmpRows(stream, *sink, whole)) {
        bitmap->AdoptDib(std::move(whole));
    }
    picture.TakeGraphic(std::move(bitmap));
}

}  // namespace velmora
