#pragma once
// What the copy is written as: its format, its name, and the opt-ins around
// the encoding (progressive JPEG, a byte budget, metadata, the source's
// date). The defaults give the baseline JPEG "stem WxH.jpg" with no
// metadata, byte for byte as before any of these existed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Dib.h"

namespace velmora {

class TPhotoMetadata;

enum class TOutputFormat { Jpeg, Webp, Avif, Png };

inline constexpr const char* kDefaultNameTemplate = "{stem} {w}x{h}";

struct TOutputOptions {
    TOutputFormat Format = TOutputFormat::Jpeg;
    bool Progressive = false;      // JPEG only
    std::uint64_t MaxBytes = 0;    // 0: no budget
    bool KeepMetadata = false;     // EXIF, XMP and IPTC of the source
    bool KeepLocation = false;     // with KeepMetadata: GPS too
    bool PreserveDate = false;     // the copy takes the source's modification time
    std::string NameTemplate = kDefaultNameTemplate;
};

// "jpeg", "webp", "avif", "png".
std::string_view FormatName(TOutputFormat format);
// ".jpg", ".webp", ".avif", ".png".
std::string_view FormatExtension(TOutputFormat format);
std::optional<TOutputFormat> ParseOutputFormat(std::string_view name);

// Empty when text is a usable name template, else what is wrong with it.
std::string NameTemplateProblem(const std::string& text);
// The copy's file name without extension: {stem}, {w}, {h}, {q} and {fmt}
// filled in, and the characters no file name may hold ("/" and NUL) as "_".
std::string ExpandNameTemplate(const std::string& text, const std::string& stem, int width, int height,
                               int quality, TOutputFormat format);

// The encoded copy and the quality it was encoded at.
struct TEncodedCopy {
    std::vector<std::uint8_t> Bytes;
    int Quality = 0;
    bool OverBudget = false;  // even the lowest quality did not fit MaxBytes
};

// Encodes picture (pf24bit) as options say at quality; with a budget, the
// highest quality up to quality whose copy (metadata and profile included)
// fits it, found in at most eight encodes. metadata, when given, and the ICC
// colour profile, when not empty, go into the copy.
TEncodedCopy EncodeCopy(const TDib& picture, const TOutputOptions& options, int quality,
                        const TPhotoMetadata* metadata, std::span<const std::uint8_t> profile = {});

}  // namespace velmora
