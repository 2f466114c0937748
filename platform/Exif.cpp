// EXIF layout: in a JPEG, an APP1 segment starting "Exif\0\0" holds a TIFF
// structure: byte order ("II" or "MM"), 42, the offset of IFD0, whose
// 12-byte entries carry tag, type, count and a value or offset. Orientation
// is tag 0x0112, one SHORT held in the entry itself.
//
// What a hostile file can do: segment lengths past the end, IFD offsets past
// the end or pointing back at the header, entry counts larger than the data,
// chains of IFDs that loop. Only IFD0 is read and no link is followed, so
// loops cannot hang it; every read goes through a bounded cursor, and any
// overrun simply means "no orientation": camera metadata never stops a load.

#include "platform/Exif.h"

#include <algorithm>
#include <array>

#include "platform/ByteCursor.h"
#include "platform/Exceptions.h"

namespace velmora {
namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;
constexpr std::array<std::uint8_t, 6> kExifSignature{'E', 'x', 'i', 'f', 0, 0};

class TTiffCursor {
public:
    TTiffCursor(std::span<const std::uint8_t> data, bool bigEndian) : cursor_(data), bigEndian_(bigEndian) {}
    void Seek(std::size_t at) { cursor_.Seek(at); }
    void Skip(std::size_t n) { cursor_.Skip(n); }
    std::uint16_t U16() { return bigEndian_ ? cursor_.U16BE() : cursor_.U16LE(); }
    std::uint32_t U32() { return bigEndian_ ? cursor_.U32BE() : cursor_.U32LE(); }

private:
    TByteCursor cursor_;
    bool bigEndian_;
};

int ReadOrientation(std::span<const std::uint8_t> tiff) {
    if (tiff.size() < 8 || tiff[0] != tiff[1] || (tiff[0] != 'I' && tiff[0] != 'M')) {
        return kOrientationUnknown;
    }
    TTiffCursor cursor(tiff, tiff[0] == 'M');
    cursor.Skip(2);
    if (cursor.U16() != 42) {
        return kOrientationUnknown;
    }
    cursor.Seek(cursor.U32());
    const std::uint16_t entries = cursor.U16();
    for (std::uint16_t i = 0; i < entries; ++i) {
        const std::uint16_t tag = cursor.U16();
        const std::uint16_t type = cursor.U16();
        const std::uint32_t count = cursor.U32();
        const std::uint16_t value = cursor.U16();
        cursor.Skip(2);
        if (tag == kOrientationTag) {
            return type == kShortType && count >= 1 && value >= 1 && value <= 8 ? value : kOrientationUnknown;
        }
    }
    return kOrientationUnknown;
}

}  // namespace

int ExifOrientation(std::span<const std::uint8_t> tiff) {
    try {
        return ReadOrientation(tiff);
    } catch (const EReadError&) {
        return kOrientationUnknown;
    }
}

int JpegExifOrientation(std::span<const std::uint8_t> jpeg) {
    try {
        TByteCursor cursor(jpeg);
        if (cursor.U8() != 0xFF || cursor.U8() != 0xD8) {
            return kOrientationUnknown;
        }
        for (;;) {
            if (cursor.U8() != 0xFF) {
                return kOrientationUnknown;
            }
            std::uint8_t marker = cursor.U8();
            while (marker == 0xFF) {  // fill bytes
                marker = cursor.U8();
            }
            if (marker == 0xD9 || marker == 0xDA) {  // end of image, start of scan
                return kOrientationUnknown;
            }
            if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
                continue;
            }
            const std::uint16_t length = cursor.U16BE();
            if (length < 2) {
                return kOrientationUnknown;
            }
            const auto segment = cursor.Take(length - 2u);
            if (marker == 0xE1 && segment.size() >= kExifSignature.size() &&
                std::equal(kExifSignature.begin(), kExifSignature.end(), segment.begin())) {
                return ExifOrientation(segment.subspan(kExifSignature.size()));
            }
        }
    } catch (const EReadError&) {
        return kOrientationUnknown;
    }
}

}  // namespace velmora
