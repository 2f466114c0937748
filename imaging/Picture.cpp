#include "imaging/Picture.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace velmora {
namespace {

struct FileFormat {
    std::string Extension;  // lower case, without dot
    std::string Description;
    const TGraphicClass* Class;
};

// The picture class's own table, as the class library keeps it. It is never
// destroyed, so registries that are static objects themselves can still
// unregister from it when the program ends.
std::vector<FileFormat>& FileFormats() {
    alignas(std::vector<FileFormat>) static unsigned char storage[sizeof(std::vector<FileFormat>)];
    static auto* formats = new (storage) std::vector<FileFormat>{{"bmp", "Bitmaps", &TBitmap::Class}};
    return *formats;
}

const FileFormat* FindFormat(std::string_view extension) {
    const std::string wanted = AsciiLower(extension);
    const auto& formats = FileFormats();
    for (auto it = formats.rbegin(); it != formats.rend(); ++it) {
        if (it->Extension == wanted) {
            return &*it;
        }
    }
    return nullptr;
}

}  // namespace

void TPicture::SetGraphic(const TGraphic* source) {
    if (source == nullptr) {
        graphic_.reset();
        return;
    }
    if (source == graphic_.get()) {
        return;
    }
    const TGraphicClass& cls = source->ClassType();
    if (cls.Create == nullptr) {
        throw EInvalidGraphic(msg::CannotAssign, {cls.Name, "TPicture"});
    }
    std::unique_ptr<TGraphic> copy = cls.Create();
    copy->Assign(*source);
    graphic_ = std::move(copy);
}

TBitmap& TPicture::Bitmap() {
    if (auto* bitmap = dynamic_cast<TBitmap*>(graphic_.get())) {
        return *bitmap;
    }
    graphic_ = std::make_unique<TBitmap>();
    return static_cast<TBitmap&>(*graphic_);
}

void TPicture::LoadFromFile(const std::string& fileName) {
    std::string extension = std::filesystem::path(fileName).extension().string();
    if (!extension.empty() && extension.front() == '.') {
        extension.erase(0, 1);
    }
    const FileFormat* format = FindFormat(extension);
    if (format == nullptr || format->Class->Create == nullptr) {
        throw EInvalidGraphic(msg::UnknownExtension, {AsciiLower(extension)});
    }
    std::unique_ptr<TGraphic> graphic = format->Class->Create();
    graphic->LoadFromFile(fileName);
    graphic_ = std::move(graphic);
}

void TPicture::RegisterFileFormat(std::string_view extension, std::string_view description,
                                  const TGraphicClass& graphicClass) {
    FileFormats().push_back({AsciiLower(extension), std::string(description), &graphicClass});
}

void TPicture::UnregisterGraphicClass(const TGraphicClass& graphicClass) {
    auto& formats = FileFormats();
    std::erase_if(formats, [&](const FileFormat& f) { return f.Class == &graphicClass; });
}

const TGraphicClass* TPicture::ClassForExtension(std::string_view extension) {
    const FileFormat* format = FindFormat(extension);
    return format ? format->Class : nullptr;
}

std::string TPicture::DescriptionForExtension(std::string_view extension) {
    const FileFormat* format = FindFormat(extension);
    return format ? format->Description : std::string();
}

}  // namespace velmora
