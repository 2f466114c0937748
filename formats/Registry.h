#pragma once
// Which graphic class handles which file extension, and which registered
// reader recognises a file's content.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/Graphic.h"
#include "platform/ByteSet.h"

namespace velmora {

class TStream;

enum class FormatKind : std::uint8_t { HasAnimation = 0, HasLayers = 1, HasSeveralImages = 2, IsRaster = 3, IsVector = 4 };
using FormatKinds = TByteSet<FormatKind>;

struct TClassEntry {
    const TGraphicClass* ClassRef = nullptr;
    std::string ClassDescription;
    std::uint32_t UseCount = 0;
};

struct TExtensionEntry {
    std::string ExtensionName;
    std::string ExtensionDescription;
    velmora::FormatKinds FormatKinds;
    TClassEntry* ClassEntry = nullptr;
};

class TFileFormatList {
public:
    TFileFormatList() = default;
    // Runs ClearRegistry: takes every row this list added out of the picture's
    // table; the rows of other lists and the built-in ones stay.
    ~TFileFormatList();
    TFileFormatList(const TFileFormatList&) = delete;
    TFileFormatList& operator=(const TFileFormatList&) = delete;

    // A duplicate extension without replace raises EInvalidGraphic
    // "Attempt to register %s twice.".
    void AddFormat(std::string_view extension, std::string_view commonDescription,
                   std::string_view individualDescription, FormatKinds kinds, bool replace,
                   const TGraphicClass& readerClass);
    // With an extension: removes that registration. Without: removes the
    // whole class (which must be registered).
    void RemoveFormat(std::optional<std::string_view> extension, const TGraphicClass& readerClass);

    int IndexOfExtension(std::string_view extension) const;
    int IndexOfClass(const TGraphicClass& graphicClass) const;
    // The class this list registered for the extension (any case), or null.
    const TGraphicClass* ClassForExtension(std::string_view extension) const;

    // The first reader class, in registration order, whose content test
    // accepts the data; null for none. Raises "Cannot open file %s".
    const TGraphicClass* ClassForContent(const std::string& fileName) const;
    const TGraphicClass* ClassForContent(TStream& stream) const;

    const std::vector<std::unique_ptr<TClassEntry>>& ClassEntries() const { return classEntries_; }
    const std::vector<std::unique_ptr<TExtensionEntry>>& ExtensionEntries() const { return extensionEntries_; }

    // The start-up registrations and the shutdown sequence; each runs once.
    void RegisterStartupFormats();
    void UnregisterShutdownFormats();

private:
    void LinkToClass(TExtensionEntry& entry, std::string_view commonDescription, const TGraphicClass& readerClass);
    void ReleaseClassEntry(const TClassEntry* entry);
    void ClearRegistry();

    std::vector<std::unique_ptr<TClassEntry>> classEntries_;
    std::vector<std::unique_ptr<TExtensionEntry>> extensionEntries_;
    bool startupDone_ = false;
    bool shutdownDone_ = false;
};

// The single registry of the running program: created and filled when the
// program starts, emptied and released when it ends (see TFormatRegistryScope).
extern TFileFormatList* FormatRegistry;

// Owns FormatRegistry for the lifetime of main().
class TFormatRegistryScope {
public:
    TFormatRegistryScope();
    ~TFormatRegistryScope();
    TFormatRegistryScope(const TFormatRegistryScope&) = delete;
    TFormatRegistryScope& operator=(const TFormatRegistryScope&) = delete;
    TFileFormatList& Registry() { return *registry_; }

private:
    std::unique_ptr<TFileFormatList> registry_;
};

}  // namespace velmora
