#pragma once
// The abstract picture of the class library, with class references.
//
// A "class" in the class-library sense (something the registry and the
// picture can hold, compare, ask and instantiate) is one TGraphicClass
// descriptor per C++ class, compared by identity.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

namespace velmora {

class TGraphic;
class TStream;

// EXIF and XMP a reader took from its file itself, for formats whose
// metadata Exiv2 cannot find.
struct TEmbeddedMetadata {
    std::vector<std::uint8_t> Exif;  // a TIFF structure, header first; empty for none
    std::string Xmp;                 // an XMP packet; empty for none
    bool PixelsUpright = false;      // the reader turned the pixels as the file says
};

struct TGraphicClass {
    std::string_view Name;
    const TGraphicClass* Parent = nullptr;
    // Makes an empty instance; null for a class that cannot be created here.
    std::unique_ptr<TGraphic> (*Create)() = nullptr;
    // The class-level content test of readers; null answers false.
    bool (*AcceptsStream)(TStream& stream) = nullptr;

    bool InheritsFrom(const TGraphicClass& ancestor) const {
        for (const TGraphicClass* c = this; c != nullptr; c = c->Parent) {
            if (c == &ancestor) {
                return true;
            }
        }
        return false;
    }
};

enum class TProgressStage { psStarting, psRunning, psEnding };

struct TRect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;
};

using TProgressEvent = std::function<void(TGraphic& sender, TProgressStage stage, std::uint8_t percentDone,
                                          bool redrawNow, const TRect& area, const std::string& message)>;

class TGraphic {
public:
    static const TGraphicClass Class;

    virtual ~TGraphic() = default;
    TGraphic(const TGraphic&) = delete;
    TGraphic& operator=(const TGraphic&) = delete;

    virtual const TGraphicClass& ClassType() const = 0;
    virtual bool Empty() const = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;

    // Takes the image of source. The default asks source to assign itself to
    // this graphic; classes that know the source's class copy directly.
    virtual void Assign(const TGraphic& source);
    // Raises EConvertError "Cannot assign a %s to a %s" unless a class knows
    // how to turn itself into dest.
    virtual void AssignTo(TGraphic& dest) const;

    virtual void LoadFromStream(TStream& stream) = 0;
    virtual void SaveToStream(TStream& stream) const;
    // Opens the file for reading and calls LoadFromStream.
    virtual void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;

    // Progress notifications; nobody in the application attaches a handler.
    TProgressEvent OnProgress;

    // What the last load wants the user told although it succeeded (a damaged
    // but readable file), each text once; the pipeline hands them to its host.
    const std::vector<std::string>& LoadWarnings() const { return loadWarnings_; }

    // The ICC profile the source carries for the pixels loaded, as stored
    // (bytes of the profile only); empty for none.
    const std::vector<std::uint8_t>& ColourProfile() const { return colourProfile_; }
    void SetColourProfile(std::vector<std::uint8_t> profile) { colourProfile_ = std::move(profile); }

    // Set by a reader that finds the metadata itself; then the file is not
    // given to Exiv2.
    const std::optional<TEmbeddedMetadata>& EmbeddedMetadata() const { return embeddedMetadata_; }
    void SetEmbeddedMetadata(TEmbeddedMetadata metadata) { embeddedMetadata_ = std::move(metadata); }

protected:
    TGraphic() = default;
    void Progress(TProgressStage stage, std::uint8_t percentDone, bool redrawNow, const TRect& area,
                  const std::string& message);
    void AddLoadWarning(const std::string& text);
    void ClearLoadWarnings() { loadWarnings_.clear(); }

private:
    std::vector<std::string> loadWarnings_;
    std::vector<std::uint8_t> colourProfile_;
    std::optional<TEmbeddedMetadata> embeddedMetadata_;
};

}  // namespace velmora
