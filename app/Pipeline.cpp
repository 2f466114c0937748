#include "app/Pipeline.h"

#include <cmath>
#include <limits>

#include "color/CmykRows.h"
#include "formats/Registry.h"
#include "imaging/JpegImage.h"
#include "imaging/Resampler.h"
#include "platform/Exceptions.h"
#include "platform/SafeFile.h"
#include "platform/Text.h"

namespace velmora {
namespace {

// Restores the default cursor however the scope is left.
class TCursorGuard {
public:
    explicit TCursorGuard(TPipelineHost& host) : host_(host) { host_.SetCursor(TCursorKind::crHourGlass); }
    ~TCursorGuard() { host_.SetCursor(TCursorKind::crDefault); }
    TCursorGuard(const TCursorGuard&) = delete;
    TCursorGuard& operator=(const TCursorGuard&) = delete;

private:
    TPipelineHost& host_;
};

}  // namespace

int ScaledOtherSide(int side, int other, int n) {
    if (n == 0) {
        throw EZeroDivide(msg::ZeroDivide);
    }
    const long double quotient = static_cast<long double>(side) / static_cast<long double>(n);
    const double result = static_cast<double>(static_cast<long double>(other) / quotient);
    const double truncated = std::trunc(result);
    if (!(truncated >= std::numeric_limits<int>::min() && truncated <= std::numeric_limits<int>::max())) {
        throw EInvalidGraphic(msg::InvalidImageSize, {n, static_cast<long long>(truncated)});
    }
    return static_cast<int>(truncated);
}

int QualityForIndex(int index) {
    switch (index) {
        case 0: return 100;
        case 1: return 85;
        case 2: return 70;
        default: return TJPEGImage::DefaultQuality;
    }
}

TPipeline::TPipeline(TPipelineHost& host, const TFileFormatList* registry) : host_(host), registry_(registry) {}

bool TPipeline::LoadImage(const TFileFormatList* registry, const std::string& path, TPicture& picture,
                          std::string* readerName) {
    const TGraphicClass* readerClass = registry ? registry->ClassForContent(path) : nullptr;
    if (readerClass != nullptr && readerClass->Create != nullptr) {
        std::unique_ptr<TGraphic> reader = readerClass->Create();
        reader->LoadFromFile(path);
        // A reader that ends without an image has not loaded one: writing a
        // 0 x 0 copy and calling it scaled would report a failure as success.
        if (reader->Empty()) {
            return false;
        }
        if (readerName != nullptr) {
            *readerName = std::string(readerClass->Name);
        }
        picture.TakeGraphic(std::move(reader));
        return true;
    }

    const std::string extension = AsciiLower(ExtractFileExt(path));
    if (extension == ".jpg" || extension == ".jpeg") {
        TJPEGImage jpeg;
        jpeg.LoadFromFile(path);
        jpeg.SetCmykConverter(CmykToBgrRows());
        auto bitmap = std::make_unique<TBitmap>();
        bitmap->Assign(jpeg);
        if (readerName != nullptr) {
            *readerName = std::string(TJPEGImage::Class.Name);
        }
        picture.TakeGraphic(std::move(bitmap));
        return true;
    }
    if (extension == ".bmp") {
        picture.LoadFromFile(path);
        if (readerName != nullptr) {
            *readerName = std::string(TBitmap::Class.Name);
        }
        return true;
    }
    return false;
}

TProcessOutcome TPipeline::ProcessFile(const std::string& path, int index, int count) {
    host_.SetCursor(TCursorKind::crHourGlass);
    host_.SetStatusText("Busy... (" + std::to_string(index + 1) + " van " + std::to_string(count) + ")");
    host_.RepaintStatus();

    bool loaded = false;
    std::string readerName;
    try {
        loaded = LoadImage(registry_, path, picture_, &readerName);
    } catch (...) {
        host_.SetCursor(TCursorKind::crDefault);
        throw;
    }
    host_.SetCursor(TCursorKind::crDefault);

    if (!loaded) {
        host_.SetStatusText(path + " is not an image file");
        host_.RepaintStatus();
        return TProcessOutcome::NotAnImage;
    }
    PrepareLoadedImage(path, readerName, picture_, host_.PrepareOptions());
    ScaleLoadedImage();
    SaveAsJpeg(path);
    host_.RepaintStatus();
    return TProcessOutcome::Scaled;
}

void TPipeline::ScaleLoadedImage() {
    TBitmap& bitmap = picture_.Bitmap();
    if (bitmap.Empty()) {
        return;
    }
    TCursorGuard cursor(host_);
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);

    const int n = StrToInt(host_.SizeText());
    int newWidth = n;
    int newHeight = n;
    if (host_.WidthMode()) {
        newHeight = ScaledOtherSide(bitmap.Width(), bitmap.Height(), n);
    } else {
        newWidth = ScaledOtherSide(bitmap.Height(), bitmap.Width(), n);
    }
    ScaleBitmap(newWidth, newHeight, ResampleFilter::Lanczos3, 0.0f, bitmap);
}

void TPipeline::SaveAsJpeg(const std::string& sourcePath) {
    TJPEGImage jpeg;
    if (picture_.Graphic() != nullptr) {
        jpeg.Assign(*picture_.Graphic());
    }
    jpeg.SetCompressionQuality(host_.JpegQuality());
    const std::string suffix = " " + std::to_string(picture_.Width()) + "x" + std::to_string(picture_.Height());
    const std::string target = ReplaceExtension(AppendToBaseName(sourcePath, suffix), ".jpg");
    WriteFileReplacing(target, [&](TStream& stream) { jpeg.SaveToStream(stream); });
    host_.SetStatusText(sourcePath + " scaled");
}

std::string AppendToBaseName(const std::string& path, const std::string& text) {
    const std::string extension = ExtractFileExt(path);
    const std::string stem = path.substr(0, path.size() - extension.size());
    return stem + text + extension;
}

std::string ReplaceExtension(const std::string& path, const std::string& extension) {
    const std::string current = ExtractFileExt(path);
    return path.substr(0, path.size() - current.size()) + extension;
}

}  // namespace velmora
