#pragma once
// Container of at most one graphic, with file loading by extension among the
// registered file formats.

#include <memory>
#include <string>
#include <string_view>

#include "imaging/Bitmap.h"
#include "imaging/Graphic.h"

namespace velmora {

// Who added a row of the picture's table of file formats (a registry); the
// built-in rows have none.
using TFileFormatOwner = const void*;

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
    // Loads the file with graphicClass, as LoadFromFile does with the class it
    // chooses; null, or a class that cannot be created, raises as an unknown
    // extension would.
    void LoadFromFileAs(const std::string& fileName, const TGraphicClass* graphicClass);

    // The picture's table of file formats ("bmp" is known from the start).
    // Later registrations of an extension take precedence. Every row notes
    // who added it, and only its owner takes it out again: one registry
    // going leaves the rows of another, and the built-in row, in place.
    static void RegisterFileFormat(std::string_view extension, std::string_view description,
                                   const TGraphicClass& graphicClass, TFileFormatOwner owner);
    // Takes out the rows owner added for the class, or for the extension.
    static void UnregisterGraphicClass(const TGraphicClass& graphicClass, TFileFormatOwner owner);
    static void UnregisterFileFormat(std::string_view extension, TFileFormatOwner owner);
    // The class registered for an extension (without dot, any case), or null.
    static const TGraphicClass* ClassForExtension(std::string_view extension);
    static std::string DescriptionForExtension(std::string_view extension);

private:
    std::unique_ptr<TGraphic> graphic_;
};

}  // namespace velmora
