/*
 * Owns at most one graphic and finds the class for a file through a table of extensions shared by
 * all pictures. Loading goes from the extension to the class, from the class to a new instance,
 * and from there to that instance's own loader; the picture changes only once this has succeeded.
 * One lock guards the table. Lookups run from the newest row to the oldest, so removing a
 * registration uncovers the one beneath it.
 */
#include "imaging/Picture.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <new>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace velmora {
namespace {

struct FileFormat {
    std::string Extension;  // lower case, without dot
    std::string Description;
    // Kept by address, so the class object must outlive its row.
    const TGraphicClass* Class;
    TFileFormatOwner Owner;  // null for the built-in row
};

struct FileFormatTable {
    // Held for lookups as well as changes, since adding or removing a row can move the others in
    // memory.
    std::mutex Lock;
    std::vector<FileFormat> Rows;
};

// The picture class's own table, as the class library keeps it. It is never
// destroyed, so registries that are static objects themselves can still
// unregister from it when the program ends.
FileFormatTable& FileFormats() {
    alignas(FileFormatTable) static unsigned char storage[sizeof(FileFormatTable)];
    // Initialising the static pointer builds the table exactly once, even when several threads
    // make the first call together.
    static auto* table = new (storage) FileFormatTable{{}, {{"bmp", "Bitmaps", &TBitmap::Class, nullptr}}};
    return *table;
}

// The latest row for the extension, or null; the caller holds the lock.
const FileFormat* FindFormat(const std::vector<FileFormat>& rows, std::string_view extension) {
    const std::string wanted = AsciiLower(extension);
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (it->Extension == wanted) {
            return &*it;
        }
    }
    return nullptr;
}

// The file name's extension without its dot.
std::string ExtensionOf(const std::string& fileName) {
    // "a.tar.GZ" gives "GZ", while "shot" and ".bmp" give an empty string. Case is kept here; the
    // table functions lower it.
    std::string extension = std::filesystem::path(fileName).extension().string();
    if (!extension.empty() && extension.front() == '.') {
        extension.erase(0, 1);
    }
    return extension;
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
    // Filled before it replaces the old graphic, so a failing Assign leaves the picture as it was.
    std::unique_ptr<TGraphic> copy = cls.Create();
    copy->Assign(*source);
    graphic_ = std::move(copy);
}

// An empty picture gets a new bitmap too. The reference holds only until the picture's graphic is
// next replaced.
TBitmap& TPicture::Bitmap() {
    if (auto* bitmap = dynamic_cast<TBitmap*>(graphic_.get())) {
        return *bitmap;
    }
    graphic_ = std::make_unique<TBitmap>();
    return static_cast<TBitmap&>(*graphic_);
}

void TPicture::LoadFromFile(const std::string& fileName) {
    // An unknown extension comes back as null, which LoadFromFileAs turns into the exception.
    LoadFromFileAs(fileName, ClassForExtension(ExtensionOf(fileName)));
}

void TPicture::LoadFromFileAs(const std::string& fileName, const TGraphicClass* graphicClass) {
    if (graphicClass == nullptr || graphicClass->Create == nullptr) {
        throw EInvalidGraphic(msg::UnknownExtension, {AsciiLower(ExtensionOf(fileName))});
    }
    std::unique_ptr<TGraphic> graphic = graphicClass->Create();
    graphic->LoadFromFile(fileName);
    graphic_ = std::move(graphic);
}

void TPicture::RegisterFileFormat(std::string_view extension, std::string_view description,
                                  const TGraphicClass& graphicClass, TFileFormatOwner owner) {
    FileFormatTable& table = FileFormats();
    const std::lock_guard lock(table.Lock);
    // Nothing checks for an existing row, so registrations stack up: a second "bmp" hides the
    // built-in one until its owner takes it out.
    table.Rows.push_back({AsciiLower(extension), std::string(description), &graphicClass, owner});
}

void TPicture::UnregisterGraphicClass(const TGraphicClass& graphicClass, TFileFormatOwner owner) {
    FileFormatTable& table = FileFormats();
    const std::lock_guard lock(table.Lock);
    std::erase_if(table.Rows, [&](const FileFormat& f) { return f.Owner == owner && f.Class == &graphicClass; });
}

void TPicture::UnregisterFileFormat(std::string_view extension, TFileFormatOwner owner) {
    FileFormatTable& table = FileFormats();
    // Rows store lower-case extensions, so the argument must be lowered to match.
    const std::string lower = AsciiLower(extension);
    const std::lock_guard lock(table.Lock);
    std::erase_if(table.Rows, [&](const FileFormat& f) { return f.Owner == owner && f.Extension == lower; });
}

const TGraphicClass* TPicture::ClassForExtension(std::string_view extension) {
    FileFormatTable& table = FileFormats();
    const std::lock_guard lock(table.Lock);
    // The result points into the rows and must not be used after the lock is released; the class
    // pointer read from it may be.
    const FileFormat* format = FindFormat(table.Rows, extension);
    return format ? format->Class : nullptr;
}

std::string TPicture::DescriptionForExtension(std::string_view extension) {
    FileFormatTable& table = FileFormats();
    const std::lock_guard lock(table.Lock);
    const FileFormat* format = FindFormat(table.Rows, extension);
    // The text is copied while the lock is still held, as the row may move or vanish afterwards.
    return format ? format->Description : std::string();
}

}  // namespace velmora
