/*
 * Keeps two linked tables, extensions and graphic classes, and carries their changes over to
 * TPicture's own list. Each extension entry points at a class entry, whose UseCount tells how many
 * extensions point back; a class entry goes when its last extension does. AddFormat and
 * RemoveFormat maintain those links, while the lookups only read: by extension, by class address,
 * or by running the readers' content tests. TFormatRegistryScope sets the order: fill the list,
 * publish it through FormatRegistry, and at the end withdraw the pointer before emptying the list.
 */
#include "formats/Registry.h"

#include <algorithm>

#include "formats/ReaderBase.h"
#include "formats/Messages.h"
#include "formats/ReaderClasses.h"
#include "imaging/Bitmap.h"
#include "imaging/JpegImage.h"
#include "imaging/Picture.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "platform/Text.h"

namespace velmora {

// Borrowed, not owned: null until a TFormatRegistryScope has finished its registrations, and null
// again once that scope ends.
TFileFormatList* FormatRegistry = nullptr;

namespace readers {

// The two nulls are the factory and the content test, so the extension can be looked up but
// ClassForContent passes the class over. The local static gives the descriptor one fixed address,
// which IndexOfClass relies on.
const TGraphicClass& IconClass() {
    static const TGraphicClass cls{"TIcon", &TGraphic::Class, nullptr, nullptr};
    return cls;
}

// "wmf" and "emf" both register this one object and so share a class entry with a UseCount of 2.
const TGraphicClass& MetafileClass() {
    static const TGraphicClass cls{"TMetafile", &TGraphic::Class, nullptr, nullptr};
    return cls;
}

}  // namespace readers

TFileFormatList::~TFileFormatList() {
    ClearRegistry();
}

int TFileFormatList::IndexOfExtension(std::string_view extension) const {
    if (extension.empty()) {
        return -1;
    }
    // Entries keep the case they were registered with, so both sides are lowered: "TGA" finds a
    // stored "tga".
    const std::string wanted = AsciiLower(extension);
    for (std::size_t i = 0; i < extensionEntries_.size(); ++i) {
        if (AsciiLower(extensionEntries_[i]->ExtensionName) == wanted) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int TFileFormatList::IndexOfClass(const TGraphicClass& graphicClass) const {
    for (std::size_t i = 0; i < classEntries_.size(); ++i) {
        // Identity is the descriptor's address, not its name; a copy of a descriptor would count
        // as another class.
        if (classEntries_[i]->ClassRef == &graphicClass) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Finds or creates the entry for readerClass and counts one more extension on it. The raw pointer
// stored in the extension entry survives growth of classEntries_, because the vector moves only
// the unique_ptrs and not the entries they own.
void TFileFormatList::LinkToClass(TExtensionEntry& entry, std::string_view commonDescription,
                                  const TGraphicClass& readerClass) {
    const int index = IndexOfClass(readerClass);
    TClassEntry* classEntry = nullptr;
    if (index < 0) {
        classEntries_.push_back(std::make_unique<TClassEntry>());
        classEntry = classEntries_.back().get();
        classEntry->ClassRef = &readerClass;
    } else {
        classEntry = classEntries_[static_cast<std::size_t>(index)].get();
    }
    // An empty description keeps the one already there, so "jpg" leaves the "JPG images" set by
    // "jfif"; otherwise the latest non-empty text wins.
    if (!commonDescription.empty()) {
        classEntry->ClassDescription = std::string(commonDescription);
    }
    ++classEntry->UseCount;
    entry.ClassEntry = classEntry;
}

// Destroys the entry, so no extension entry may follow its ClassEntry pointer afterwards. Callers
// get here with the use count at zero.
void TFileFormatList::ReleaseClassEntry(const TClassEntry* entry) {
    std::erase_if(classEntries_, [&](const std::unique_ptr<TClassEntry>& e) { return e.get() == entry; });
}

void TFileFormatList::AddFormat(std::string_view extension, std::string_view commonDescription,
                                std::string_view individualDescription, FormatKinds kinds, bool replace,
                                const TGraphicClass& readerClass) {
    if (extension.empty()) {
        return;
    }
    const int index = IndexOfExtension(extension);
    TExtensionEntry* entry = nullptr;
    if (index < 0) {
        extensionEntries_.push_back(std::make_unique<TExtensionEntry>());
        entry = extensionEntries_.back().get();
        entry->ExtensionName = std::string(extension);
        entry->ExtensionDescription = std::string(individualDescription);
        entry->FormatKinds = kinds;
        LinkToClass(*entry, commonDescription, readerClass);
    } else {
        entry = extensionEntries_[static_cast<std::size_t>(index)].get();
        if (!replace) {
            // Thrown before anything is changed, and also when the extension is already registered
            // for the same class.
            throw EInvalidGraphic(msg::DuplicateRegistration, {extension});
        }
        // Replacing a class by itself changes nothing; the descriptions and kinds passed in are
        // ignored.
        if (entry->ClassEntry->ClassRef == &readerClass) {
            return;
        }
        // Remembered here because LinkToClass overwrites entry->ClassEntry, and the old class
        // still has to give up one use.
        TClassEntry* old = entry->ClassEntry;
        // The picture keeps one row of ours an extension.
        TPicture::UnregisterFileFormat(entry->ExtensionName, this);
        LinkToClass(*entry, commonDescription, readerClass);
        if (--old->UseCount == 0) {
            ReleaseClassEntry(old);
        }
    }
    // Read after LinkToClass, which may just have set the class description. "vst" has no text of
    // its own and gets "Truevision images"; "emf" keeps "Windows enhanced meta files".
    const std::string description =
        individualDescription.empty() ? entry->ClassEntry->ClassDescription : std::string(individualDescription);
    TPicture::RegisterFileFormat(extension, description, readerClass, this);
}

// Given an extension, readerClass is not consulted: whichever class holds the extension loses it,
// and an unknown extension is ignored. Without one, an unregistered class raises EListError.
void TFileFormatList::RemoveFormat(std::optional<std::string_view> extension, const TGraphicClass& readerClass) {
    if (extension) {
        const int index = IndexOfExtension(*extension);
        if (index < 0) {
            return;
        }
        const auto position = extensionEntries_.begin() + index;
        TClassEntry* classEntry = (*position)->ClassEntry;
        TPicture::UnregisterFileFormat((*position)->ExtensionName, this);
        // The last extension takes the class with it. ClassRef is read before the entry is
        // destroyed, and position stays valid because only classEntries_ shrinks here.
        if (--classEntry->UseCount == 0) {
            TPicture::UnregisterGraphicClass(*classEntry->ClassRef, this);
            ReleaseClassEntry(classEntry);
        }
        extensionEntries_.erase(position);
        return;
    }
    const int classIndex = IndexOfClass(readerClass);
    if (classIndex < 0) {
        throw EListError(msg::ListIndexOutOfBounds, {classIndex});
    }
    TClassEntry* classEntry = classEntries_[static_cast<std::size_t>(classIndex)].get();
    // Walks backwards so that an erase shifts only entries already visited, and stops as soon as
    // the use count reaches 0.
    for (std::size_t i = extensionEntries_.size(); i-- > 0 && classEntry->UseCount > 0;) {
        if (extensionEntries_[i]->ClassEntry == classEntry) {
            extensionEntries_.erase(extensionEntries_.begin() + static_cast<std::ptrdiff_t>(i));
            --classEntry->UseCount;
        }
    }
    ReleaseClassEntry(classEntry);
    // Uses the parameter, since classEntry no longer exists at this point.
    TPicture::UnregisterGraphicClass(readerClass, this);
}

const TGraphicClass* TFileFormatList::ClassForExtension(std::string_view extension) const {
    const int index = IndexOfExtension(extension);
    // The entry can be followed without a null test because AddFormat links each new one as soon
    // as it is added.
    return index < 0 ? nullptr : extensionEntries_[static_cast<std::size_t>(index)]->ClassEntry->ClassRef;
}

// The stream lives only for this call; the result points at a class descriptor and does not depend
// on it.
const TGraphicClass* TFileFormatList::ClassForContent(const std::string& fileName) const {
    TFileStream stream(fileName, TFileMode::fmOpenRead);
    return ClassForContent(stream);
}

// Classes are tried in the order of their first registration. Each test has to put the stream back
// where it found it, since the next one starts reading from there.
const TGraphicClass* TFileFormatList::ClassForContent(TStream& stream) const {
    for (const auto& entry : classEntries_) {
        const TGraphicClass& cls = *entry->ClassRef;
        // Only descendants of TVuvaradEzGraphic are asked, which leaves out TBitmap, its own base,
        // and the icon and metafile classes.
        if (!cls.InheritsFrom(TVuvaradEzGraphic::Class) || cls.AcceptsStream == nullptr) {
            continue;
        }
        if (cls.AcceptsStream(stream)) {
            return &cls;
        }
    }
    return nullptr;
}

// TPicture is told first, while the entries still hold their ClassRef. Does nothing on an empty
// list.
void TFileFormatList::ClearRegistry() {
    for (const auto& entry : classEntries_) {
        TPicture::UnregisterGraphicClass(*entry->ClassRef, this);
    }
    classEntries_.clear();
    extensionEntries_.clear();
}

void TFileFormatList::RegisterStartupFormats() {
    if (startupDone_) {
        return;
    }
    // Set before the rows are added, so a registration that throws is not retried by a second
    // call.
    startupDone_ = true;
    using K = FormatKind;
    const FormatKinds raster{K::IsRaster};
    const FormatKinds vector{K::IsVector};
    const FormatKinds several{K::HasSeveralImages, K::IsRaster};
    const FormatKinds layers{K::HasLayers, K::IsRaster};

    struct Row {
        const char* Extension;
        const TGraphicClass& Class;
        const char* Common;
        const char* Individual;
        FormatKinds Kinds;
    };
    // The order matters: a class's first row fixes its place in ClassForContent, so Targa is
    // tested before Tiff. The first row of a class also carries the common description that its
    // later rows may leave empty.
    const Row rows[] = {
        {"bmp", TBitmap::Class, "Windows bitmaps", "", raster},
        {"ico", readers::IconClass(), "Windows icons", "", raster},
        {"wmf", readers::MetafileClass(), "Windows metafiles", "", vector},
        {"emf", readers::MetafileClass(), "Windows metafiles", "Windows enhanced meta files", vector},
        {"jfif", TJPEGImage::Class, "JPG images", "JFIF images", raster},
        {"jpg", TJPEGImage::Class, "", "JPG images", raster},
        {"jpe", TJPEGImage::Class, "", "JPE images", raster},
        {"jpeg", TJPEGImage::Class, "", "JPEG images", raster},
        {"rle", TBitmap::Class, "Windows bitmaps", "Run length encoded Windows bitmaps", raster},
        {"dib", TBitmap::Class, "", "Device independant Windows bitmaps", raster},
        {"win", readers::TargaClass(), "Truevision images", "", raster},
        {"vst", readers::TargaClass(), "", "", raster},
        {"vda", readers::TargaClass(), "", "", raster},
        {"tga", readers::TargaClass(), "", "", raster},
        {"icb", readers::TargaClass(), "", "", raster},
        {"tiff", readers::TiffClass(), "Tagged image file format images", "Macintosh TIFF images", several},
        {"tif", readers::TiffClass(), "", "PC TIF images", several},
        {"fax", readers::TiffClass(), "", "GFI fax images", several},
        {"eps", readers::EpsClass(), "Encapsulated Postscript images", "", raster},
        {"pcx", readers::PcxClass(), "ZSoft Paintbrush images", "", raster},
        {"pcc", readers::PcxClass(), "", "", raster},
        {"scr", readers::PcxClass(), "", "Word 5.x screen capture images", raster},
        {"rpf", readers::RlaClass(), "Alias/Wavefront images", "", raster},
        {"rla", readers::RlaClass(), "", "", raster},
        {"sgi", readers::SgiClass(), "SGI images", "SGI true color images", raster},
        {"rgba", readers::SgiClass(), "", "SGI true color images with alpha", raster},
        {"rgb", readers::SgiClass(), "", "SGI true color images", raster},
        {"bw", readers::SgiClass(), "", "SGI black/white images", raster},
        {"psd", readers::PsdClass(), "Photoshop images", "", layers},
        {"pdd", readers::PsdClass(), "", "", layers},
        {"ppm", readers::PpmClass(), "Portable map images", "Portable pixel map images", raster},
        {"pgm", readers::PpmClass(), "", "Portable gray map images", raster},
        {"pbm", readers::PpmClass(), "", "Portable bitmap images", raster},
        {"cel", readers::AutodeskClass(), "Autodesk images", "", raster},
        {"pic", readers::AutodeskClass(), "Autodesk images", "", raster},
        {"pcd", readers::PcdClass(), "Kodak Photo-CD images", "", raster},
        {"gif", readers::GifClass(), "CompuServe images", "", FormatKinds{K::HasAnimation, K::HasSeveralImages, K::IsRaster}},
        {"cut", readers::CutClass(), "Dr. Halo images", "", raster},
        {"psp", readers::PspClass(), "Paintshop Pro images", "", FormatKinds{K::IsRaster, K::IsVector}},
        {"png", readers::PngClass(), "Portable network graphic images", "", raster},
        {"heic", readers::HeifClass(), "High efficiency images", "HEIC images", several},
        {"heif", readers::HeifClass(), "", "HEIF images", several},
        {"hif", readers::HeifClass(), "", "HEIF images", several},
        {"avif", readers::HeifClass(), "", "AV1 images", several},
        {"webp", readers::WebPClass(), "WebP images", "", FormatKinds{K::HasAnimation, K::IsRaster}},
        {"jxl", readers::JxlClass(), "JPEG XL images", "", FormatKinds{K::HasAnimation, K::IsRaster}},
    };
    for (const Row& row : rows) {
        // With replace false, an extension listed twice in the table raises the duplicate error.
        AddFormat(row.Extension, row.Common, row.Individual, row.Kinds, false, row.Class);
    }
}

// Does nothing unless the start-up registration has run. The classes removed whole must still be
// registered, or RemoveFormat throws.
void TFileFormatList::UnregisterShutdownFormats() {
    if (shutdownDone_ || !startupDone_) {
        return;
    }
    shutdownDone_ = true;
    for (const TGraphicClass* cls :
         {&readers::PspClass(), &readers::PsdClass(), &readers::TargaClass(), &readers::TiffClass(),
          &readers::SgiClass(), &readers::PcxClass(), &readers::AutodeskClass(), &readers::PcdClass(),
          &readers::PpmClass(), &readers::CutClass(), &readers::GifClass(), &readers::RlaClass()}) {
        RemoveFormat(std::nullopt, *cls);
    }
    // Removed by extension, so TBitmap stays registered for "bmp": its use count goes from 3 to 1.
    // What remains after this method is cleared by the list's destructor.
    RemoveFormat("rle", TBitmap::Class);
    RemoveFormat("dib", TBitmap::Class);
    RemoveFormat(std::nullopt, readers::PngClass());
    for (const TGraphicClass* cls : {&readers::HeifClass(), &readers::WebPClass(), &readers::JxlClass()}) {
        RemoveFormat(std::nullopt, *cls);
    }
}

TFormatRegistryScope::TFormatRegistryScope() : registry_(std::make_unique<TFileFormatList>()) {
    registry_->RegisterStartupFormats();
    // Published only once filled; if a registration throws, FormatRegistry keeps its former value.
    FormatRegistry = registry_.get();
}

TFormatRegistryScope::~TFormatRegistryScope() {
    // Withdrawn before the list is taken apart, so nobody reaches a half-emptied registry through
    // it. A pointer that has since been set to another list is left alone.
    if (FormatRegistry == registry_.get()) {
        FormatRegistry = nullptr;
    }
    registry_->UnregisterShutdownFormats();
    registry_.reset();
}

}  // namespace velmora
