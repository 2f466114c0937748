/*
 * Applies the opt-in changes to a loaded picture before it is scaled, and answers the questions
 * those changes depend on. PrepareLoadedImage drives the work: for flattening it asks AlphaOf
 * where the graphic keeps its transparency, and for turning it asks SourceOrientation for the
 * camera code, which comes from the file's bytes for a JPEG and from the loaded graphic otherwise.
 * ParseColour stands apart: it turns a colour written as text into a value that flattening can
 * use.
 */
#include "app/PrepareImage.h"

#include <algorithm>
#include <vector>

#include "formats/ReaderBase.h"
#include "formats/tiff/Tiff.h"
#include "formats/gif/Gif.h"
#include "formats/png/Png.h"
#include "imaging/JpegImage.h"
#include "imaging/Orientation.h"
#include "platform/Exif.h"
#include "platform/Stream.h"
#include "platform/Text.h"

namespace velmora {
namespace {

// EXIF sits in APP1 near the start of a JPEG; an APP1 is at most 64 KiB, so
// this much holds it behind any ordinary APP0/APP2 segments.
constexpr std::int64_t kExifSearchBytes = 256 * 1024;

// Knows lower-case digits only: 'F' gives -1 like any other character, so ParseColour lowers its
// text first.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// Tries the names first, then the hex form. colour is written only on success, so the caller's
// value survives a text that is refused.
bool ParseColour(const std::string& text, TRgbColour& colour) {
    const std::string lower = AsciiLower(text);
    static const struct {
        const char* Name;
        TRgbColour Colour;
    } names[] = {{"white", {255, 255, 255}}, {"black", {0, 0, 0}},     {"grey", {128, 128, 128}},
                 {"gray", {128, 128, 128}},  {"red", {255, 0, 0}},     {"green", {0, 128, 0}},
                 {"blue", {0, 0, 255}},      {"yellow", {255, 255, 0}}, {"cyan", {0, 255, 255}},
                 {"magenta", {255, 0, 255}}};
    for (const auto& n : names) {
        if (lower == n.Name) {
            colour = n.Colour;
            return true;
        }
    }
    if (lower.size() != 7 || lower[0] != '#') {
        return false;
    }
    std::uint8_t bytes[3]{};
    for (std::size_t i = 0; i < 3; ++i) {
        // Pair i stands at positions 1 + 2i and 2 + 2i, behind the '#': in "#2040ff" pair 1 is '4'
        // and '0', which gives 4 * 16 + 0 = 64.
        const int high = HexDigit(lower[1 + 2 * i]);
        const int low = HexDigit(lower[2 + 2 * i]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    colour = {bytes[0], bytes[1], bytes[2]};
    return true;
}

// A JPEG is told by the reader's name and its file is opened again for the EXIF bytes; the other
// branches ask the graphic that picture holds.
int SourceOrientation(const std::string& path, const std::string& readerName, const TPicture& picture) {
    if (readerName == TJPEGImage::Class.Name) {
        TFileStream stream(path, TFileMode::fmOpenRead);
        std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min(stream.Size(), kExifSearchBytes)));
        // Cut to what was really read, so a short read leaves no zero bytes at the end for the
        // EXIF search.
        head.resize(stream.Read(head.data(), head.size()));
        return JpegExifOrientation(head);
    }
    // TIFF's Orientation tag has the same codes. ImageInfo.Orientation is no
    // help: it holds Photo-CD's quarter turns, which that reader applies itself.
    if (const auto* tiff = dynamic_cast<const TTIFFGraphic*>(picture.Graphic())) {
        const std::uint32_t code = tiff->Orientation();
        // A code outside 1 to 8 names no turn and counts as unknown.
        return code >= 1 && code <= 8 ? static_cast<int>(code) : kOrientationUnknown;
    }
    // Readers of the library-backed formats leave their EXIF or codestream
    // orientation here.
    if (const auto* reader = dynamic_cast<const TVuvaradEzGraphic*>(picture.Graphic())) {
        return reader->ImageInfo.CameraOrientation;
    }
    return kOrientationUnknown;
}

// Tests GIF and PNG before the general reader class, so their own transparency data is used even
// where a graphic would match both.
TAlphaSource AlphaOf(const TGraphic& graphic) {
    TAlphaSource alpha;
    const auto* bitmap = dynamic_cast<const TBitmap*>(&graphic);
    if (bitmap == nullptr) {
        return alpha;
    }
    const bool wide = bitmap->PixelFormat() == TPixelFormat::pf32bit;
    if (const auto* gif = dynamic_cast<const TGIFGraphic*>(&graphic)) {
        if (gif->TransparentIndex() >= 0) {
            // One entry per palette index up to the transparent one: index 3 gives 255, 255, 255,
            // 0. A negative index means no transparency and leaves the table empty.
            alpha.IndexAlpha.assign(static_cast<std::size_t>(gif->TransparentIndex()) + 1, 255);
            alpha.IndexAlpha.back() = 0;
        }
    } else if (const auto* png = dynamic_cast<const TPNGGraphic*>(&graphic)) {
        alpha.FourthByte = wide && png->ImageInfo.AlphaPresent;
        alpha.IndexAlpha = png->IndexAlpha();
        alpha.Plane = png->AlphaPlane();
        if (png->Transparent()) {
            // The low byte is red: 0x000080FF becomes red 255, green 128, blue 0.
            const std::uint32_t c = png->TransparentColor();  // 0x00BBGGRR
            alpha.TransparentColour = TRgbColour{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                                                 static_cast<std::uint8_t>(c >> 16)};
        }
    } else if (const auto* reader = dynamic_cast<const TVuvaradEzGraphic*>(&graphic)) {
        // Targa 32 with attribute bits, and any later reader that says so.
        alpha.FourthByte = wide && reader->ImageInfo.AlphaPresent;
    } else {
        // Bitmap files: 32-bit pixels keep their alpha (or zeros) in byte 3.
        alpha.FourthByte = wide;
    }
    return alpha;
}

void PrepareLoadedImage(const std::string& path, const std::string& readerName, TPicture& picture,
                        const TPrepareOptions& options) {
    // AlphaOf takes a reference, so an empty picture has to leave before the graphic is
    // dereferenced.
    if (picture.Graphic() == nullptr) {
        return;
    }
    if (options.Flatten) {
        const TAlphaSource alpha = AlphaOf(*picture.Graphic());
        if (alpha.Any()) {
            FlattenOnto(picture.Bitmap(), alpha, *options.Flatten);
        }
    }
    if (options.AutoOrient) {
        OrientUpright(picture.Bitmap(), SourceOrientation(path, readerName, picture));
    }
}

}  // namespace velmora
