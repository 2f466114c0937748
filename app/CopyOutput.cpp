/*
 * Encodes a picture into the bytes of the chosen format and builds the copy's file name from a
 * template. Names, extensions and parsing all draw on the table kFormats. WalkTemplate splits the
 * template for both the check and the expansion, so the two agree on what a field is.
 * ExpandNameTemplate ignores the problem WalkTemplate may return, so a template should have passed
 * NameTemplateProblem first. EncodeCopy runs EncodeOnce once, or repeatedly at lower qualities
 * when a byte budget is exceeded.
 */
#include "app/CopyOutput.h"

#include <algorithm>
#include <array>

#include "platform/Exceptions.h"
#include "platform/ImageWriters.h"
#include "platform/JpegCodec.h"
#include "platform/Metadata.h"
#include "platform/Stream.h"

namespace velmora {
namespace {

struct TFormatNames {
    TOutputFormat Format;
    std::string_view Name;
    std::string_view Extension;
};

constexpr std::array<TFormatNames, 4> kFormats{{
    {TOutputFormat::Jpeg, "jpeg", ".jpg"},
    {TOutputFormat::Webp, "webp", ".webp"},
    {TOutputFormat::Avif, "avif", ".avif"},
    {TOutputFormat::Png, "png", ".png"},
}};

const TFormatNames& NamesOf(TOutputFormat format) {
    // Relies on kFormats having a row for each TOutputFormat; a new format needs its row before it
    // is used here.
    return *std::find_if(kFormats.begin(), kFormats.end(), [&](const auto& f) { return f.Format == format; });
}

// Calls take(field) for each "{field}" of text and keep(text) for the rest;
// answers the problem of a brace without its field.
template <typename Keep, typename Take>
std::string WalkTemplate(const std::string& text, Keep keep, Take take) {
    // For "{stem} {w}x{h}", keep receives "", " " and "x", and take receives stem, w and h.
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find_first_of("{}", at);
        keep(text.substr(at, open == std::string::npos ? std::string::npos : open - at));
        if (open == std::string::npos) {
            break;
        }
        const std::size_t close = text.find('}', open);
        // This test must come before the field is cut out: for a stray '}' close equals open, and
        // the length close - open - 1 would wrap round.
        if (text[open] == '}' || close == std::string::npos) {
            return "--name has a brace without its field in '" + text + "'";
        }
        const std::string field = text.substr(open + 1, close - open - 1);
        if (!take(field)) {
            return "--name knows {stem}, {w}, {h}, {q} and {fmt}, not {" + field + "}";
        }
        at = close + 1;
    }
    return {};
}

std::vector<std::uint8_t> EncodeOnce(const TDib& picture, const TOutputOptions& options, int quality,
                                     const TPhotoMetadata* metadata, std::span<const std::uint8_t> profile) {
    std::vector<std::uint8_t> bytes;
    switch (options.Format) {
        case TOutputFormat::Jpeg: {
            TMemoryStream stream;
            EncodeJpeg(picture, quality, stream, profile, options.Progressive);
            bytes.assign(stream.Bytes().begin(), stream.Bytes().end());
            break;
        }
        case TOutputFormat::Webp: bytes = EncodeWebp(picture, quality, profile); break;
        case TOutputFormat::Png: bytes = EncodePng(picture, profile); break;
        case TOutputFormat::Avif:
            // Exiv2 does not write AVIF: libheif carries the metadata.
            return metadata == nullptr
                       ? EncodeAvif(picture, quality, profile)
                       : EncodeAvif(picture, quality, profile, metadata->ExifBlock(), metadata->XmpPacket());
    }
    // JPEG, WebP and PNG get their metadata here, after encoding. It is therefore part of the size
    // that EncodeCopy holds against the budget.
    return metadata == nullptr ? bytes : metadata->EmbedInto(bytes);
}

}  // namespace

std::string_view FormatName(TOutputFormat format) { return NamesOf(format).Name; }

std::string_view FormatExtension(TOutputFormat format) { return NamesOf(format).Extension; }

std::optional<TOutputFormat> ParseOutputFormat(std::string_view name) {
    for (const TFormatNames& f : kFormats) {
        // The comparison is exact, so "jpg" is accepted as a second name for JPEG but "JPEG" is
        // not.
        if (f.Name == name || (f.Format == TOutputFormat::Jpeg && name == "jpg")) {
            return f.Format;
        }
    }
    return std::nullopt;
}

std::string NameTemplateProblem(const std::string& text) {
    if (text.empty()) {
        return "--name needs a template such as '{stem}-small'";
    }
    return WalkTemplate(text, [](const std::string&) {}, [](const std::string& field) {
        return field == "stem" || field == "w" || field == "h" || field == "q" || field == "fmt";
    });
}

std::string ExpandNameTemplate(const std::string& text, const std::string& stem, int width, int height,
                               int quality, TOutputFormat format) {
    std::string name;
    WalkTemplate(
        text, [&](const std::string& part) { name += part; },
        [&](const std::string& field) {
            if (field == "stem") name += stem;
            if (field == "w") name += std::to_string(width);
            if (field == "h") name += std::to_string(height);
            if (field == "q") name += std::to_string(quality);
            if (field == "fmt") name += FormatName(format);
            // Unknown fields are accepted as well and add nothing; turning them down is left to
            // NameTemplateProblem.
            return true;
        });
    // Done after the fields are filled in, so that a slash is replaced whether it came from the
    // template or from the stem: "a/b" becomes "a_b".
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), '\0', '_');
    return name;
}

TEncodedCopy EncodeCopy(const TDib& picture, const TOutputOptions& options, int quality,
                        const TPhotoMetadata* metadata, std::span<const std::uint8_t> profile) {
    TEncodedCopy best{EncodeOnce(picture, options, quality, metadata, profile), quality, false};
    // PNG has no quality to lower: its size is what it is.
    if (options.MaxBytes == 0 || best.Bytes.size() <= options.MaxBytes || options.Format == TOutputFormat::Png) {
        // PNG alone can arrive here over its budget; otherwise there is no budget or the copy
        // fits.
        best.OverBudget = options.MaxBytes != 0 && best.Bytes.size() > options.MaxBytes;
        return best;
    }
    // The size grows with the quality: halve the range below the one that
    // did not fit. The last miss, if nothing fits, is quality 1.
    TEncodedCopy fitting;
    // Quality 0 marks fitting and lowest as still unset. The search starts at 1, so no encoded
    // result can carry that value.
    TEncodedCopy lowest;
    int low = 1;
    int high = quality - 1;
    // With quality 90 the range is 1 to 89 and the first try is 45. If that fits, 46 to 89
    // remains, otherwise 1 to 44; seven tries at most use up the range.
    while (low <= high) {
        const int middle = (low + high) / 2;
        std::vector<std::uint8_t> bytes = EncodeOnce(picture, options, middle, metadata, profile);
        if (bytes.size() <= options.MaxBytes) {
            // low moves past each quality that fits, so a later fit is always a higher one and may
            // replace this.
            fitting = {std::move(bytes), middle, false};
            low = middle + 1;
        } else {
            lowest = {std::move(bytes), middle, true};
            high = middle - 1;
        }
    }
    if (fitting.Quality != 0) {
        return fitting;
    }
    if (lowest.Quality != 0) {
        return lowest;
    }
    best.OverBudget = true;  // it was quality 1 already
    return best;
}

}  // namespace velmora
