#pragma once
// Container of at most one graphic, with file loading by extension among the
// registered file formats.

#include <memory>
#include <string>
#include <string_view>

#include "imaging/Bitmap.h"
#include "imaging/Graphic.h"

namespace velmora {

class TPicture {
public:
    TPicture() = default;

    TGraphic* Graphic() const { return graphic_.get(); }
    // Makes the picture's own instance of source's class and assigns source
    // to it; null empties the picture.
    void SetGraphic(const TGraphic* source);
    // Takes over a graphic that nobody else needs any more: the same result
    // as SetGraphic followed by releasing the source, without the copy.
    void TakeGraphic(std::unique_ptr<TGraphic> graphic) { graphic_ = std::move(graphic); }

    // The graphic as a bitmap; a graphic that is not a bitmap is replaced by
    // a new empty bitmap.
    TBitmap& Bitmap();

    int Width() const { return graphic_ ? graphic_->Width() : 0; }
    int Height() const { return graphic_ ? graphic_->Height() : 0; }

    // Chooses the class by the file's extension among the registered formats.
    // Unknown extensions raise "Unknown picture file extension (.%s)".
    void LoadFromFile(const std::string& fileName);

    // The picture's table of file formats ("bmp" is known from the start).
    // Later registrations of an extension take precedence.
    static void RegisterFileFormat(std::string_view extension, std::string_view description,
                                   const TGraphicClass& graphicClass);
    static void UnregisterGraphicClass(const TGraphicClass& graphicClass);
    // The class registered for an extension (without dot, any case), or null.
    static const TGraphicClass* ClassForExtension(std::string_view extension);
    static std::string DescriptionForExtension(std::string_view extension);

private:
    std::unique_ptr<TGraphic> graphic_;
};

}  // namespace velmora
