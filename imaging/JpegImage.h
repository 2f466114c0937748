#pragma once
// The platform's JPEG class: holds compressed data or a bitmap to encode.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/Graphic.h"
#include "platform/JpegCodec.h"

namespace velmora {

class TJPEGImage : public TGraphic {
public:
    static const TGraphicClass Class;
    static std::unique_ptr<TGraphic> CreateInstance();
    static constexpr int DefaultQuality = 90;

    const TGraphicClass& ClassType() const override { return Class; }
    bool Empty() const override;
    int Width() const override;
    int Height() const override;

    // How CMYK and YCCK data become colours when decoded; without it such
    // files raise the library's error.
    void SetCmykConverter(TCmykRowConverter converter) { cmyk_ = std::move(converter); }

    int CompressionQuality() const { return quality_; }
    void SetCompressionQuality(int quality) { quality_ = quality; }

    // From a bitmap: keeps its own copy, converted to pf24bit, for encoding.
    void Assign(const TGraphic& source) override;
    // To a bitmap: decodes the compressed data into it.
    void AssignTo(TGraphic& dest) const override;

    // Reads the rest of the stream as JPEG data; its header must parse.
    void LoadFromStream(TStream& stream) override;
    // The loaded compressed data (empty for one made from a bitmap).
    std::span<const std::uint8_t> Data() const { return {data_.data(), data_.size()}; }
    // Encodes the held bitmap (or writes the loaded data unchanged).
    void SaveToStream(TStream& stream) const override;

private:
    TPixelStore data_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::unique_ptr<TBitmap> bitmap_;
    int quality_ = DefaultQuality;
    TCmykRowConverter cmyk_;
};

}  // namespace velmora
