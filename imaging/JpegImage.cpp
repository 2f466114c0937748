/*
 * Holds a picture either as compressed JPEG bytes with the size read from their header, or as a
 * bitmap waiting to be encoded. While a bitmap is held, it answers for size, emptiness and saving;
 * the bytes count only without it. Loading parses the header alone. Pixels are decoded when the
 * picture is assigned to a bitmap, and as the result is not kept, each such assignment decodes
 * again.
 */
#include "imaging/JpegImage.h"

#include "platform/Exceptions.h"
#include "platform/JpegCodec.h"
#include "platform/Stream.h"

namespace velmora {

const TGraphicClass TJPEGImage::Class{"TJPEGImage", &TGraphic::Class, &TJPEGImage::CreateInstance, nullptr};

namespace {
// A JPEG file larger than this is not a picture anybody scales here.
constexpr std::size_t kMaxJpegFileBytes = std::size_t{1} << 30;
}  // namespace

std::unique_ptr<TGraphic> TJPEGImage::CreateInstance() {
    return std::make_unique<TJPEGImage>();
}

bool TJPEGImage::Empty() const {
    return bitmap_ ? bitmap_->Empty() : (width_ == 0 || height_ == 0);
}

int TJPEGImage::Width() const {
    return bitmap_ ? bitmap_->Width() : static_cast<int>(width_);
}

int TJPEGImage::Height() const {
    return bitmap_ ? bitmap_->Height() : static_cast<int>(height_);
}

void TJPEGImage::Assign(const TGraphic& source) {
    if (&source == this) {
        return;
    }
    if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(&source)) {
        data_ = jpeg->data_;
        width_ = jpeg->width_;
        height_ = jpeg->height_;
        quality_ = jpeg->quality_;
        cmyk_ = jpeg->cmyk_;
        SetColourProfile(jpeg->ColourProfile());
        // A bitmap left over from before would take precedence over the bytes just copied, so it
        // goes even when the source has none.
        bitmap_.reset();
        if (jpeg->bitmap_) {
            bitmap_ = std::make_unique<TBitmap>();
            bitmap_->Assign(*jpeg->bitmap_);
        }
        return;
    }
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(&source)) {
        // The copy is finished before any member changes, so a failure while copying or converting
        // leaves the old picture in place.
        auto copy = std::make_unique<TBitmap>();
        copy->Assign(*bitmap);
        copy->SetPixelFormat(TPixelFormat::pf24bit);
        bitmap_ = std::move(copy);
        data_ = {};
        width_ = height_ = 0;
        return;
    }
    TGraphic::Assign(source);
}

void TJPEGImage::AssignTo(TGraphic& dest) const {
    auto* bitmap = dynamic_cast<TBitmap*>(&dest);
    if (bitmap == nullptr) {
        TGraphic::AssignTo(dest);
        return;
    }
    if (bitmap_) {
        bitmap->Assign(*bitmap_);
    } else {
        bitmap->AdoptDib(DecodeJpeg(Data(), cmyk_ ? &cmyk_ : nullptr));
    }
}

void TJPEGImage::LoadFromStream(TStream& stream) {
    TPixelStore data = ReadAllBlock(stream, kMaxJpegFileBytes);
    // Parsed from the local block first: if this throws, the bytes, size and bitmap held so far
    // are untouched.
    const TJpegHeader header = ReadJpegHeader({data.data(), data.size()});
    data_ = std::move(data);
    width_ = header.Width;
    height_ = header.Height;
    bitmap_.reset();
}

void TJPEGImage::SaveToStream(TStream& stream) const {
    if (bitmap_) {
        EncodeJpeg(bitmap_->Dib(), quality_, stream, ColourProfile());
    } else {
        stream.WriteBuffer(data_.data(), data_.size());
    }
}

}  // namespace velmora
