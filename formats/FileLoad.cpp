#include "formats/FileLoad.h"

#include "formats/ReaderBase.h"
#include "formats/Registry.h"
#include "formats/bmp/BmpFile.h"
#include "formats/jpeg/JpegFile.h"
#include "imaging/JpegImage.h"
#include "platform/Text.h"

namespace velmora {
namespace {

bool LoadWithReader(const TGraphicClass& readerClass, const std::string& path, TPicture& picture,
                    std::string* readerName, TRowSink* sink, TSecondThread* thread) {
    std::unique_ptr<TGraphic> reader = readerClass.Create();
    auto* ez = dynamic_cast<TVuvaradEzGraphic*>(reader.get());
    if (ez != nullptr) {
        ez->SetRowSink(sink);
        ez->SetSecondThread(thread);
    }
    reader->LoadFromFile(path);
    const bool streamed = ez != nullptr && ez->RowsStreamed();
    if (streamed) {
        ez->EndRowStream();
    }
    if (ez != nullptr) {
        // The reader lives on in the picture; the sink and the thread end
        // with this load.
        ez->SetRowSink(nullptr);
        ez->SetSecondThread(nullptr);
    }
    // A reader that ends without an image has not loaded one: writing a
    // 0 x 0 copy and calling it scaled would report a failure as success.
    if (!streamed && reader->Empty()) {
        return false;
    }
    if (readerName != nullptr) {
        *readerName = std::string(readerClass.Name);
    }
    picture.TakeGraphic(std::move(reader));
    return true;
}

}  // namespace

bool LoadPictureFile(const TFileFormatList* registry, const TGraphicClass* readerClass, const std::string& path, TPicture& picture,
                     std::string* readerName, TRowSink* sink, TSecondThread* thread) {
    if (readerClass != nullptr && readerClass->Create != nullptr) {
        return LoadWithReader(*readerClass, path, picture, readerName, sink, thread);
    }
    const std::string extension = AsciiLower(ExtractFileExt(path));
    if (extension == ".jpg" || extension == ".jpeg") {
        LoadJpegFile(path, picture, sink, thread);
        if (readerName != nullptr) {
            *readerName = std::string(TJPEGImage::Class.Name);
        }
        return true;
    }
    if (extension == ".bmp") {
        const TGraphicClass* bmpClass = registry != nullptr ? registry->ClassForExtension("bmp") : nullptr;
        LoadBmpFile(path, picture, sink, bmpClass != nullptr ? *bmpClass : TBitmap::Class);
        if (readerName != nullptr) {
            *readerName = std::string(TBitmap::Class.Name);
        }
        return true;
    }
    return false;
}

}  // namespace velmora
