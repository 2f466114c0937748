// The orientation tag from EXIF blocks and JPEG files built here, and the
// malformed forms cameras and hostile files produce: each gives "unknown"
// (0), never an error.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Exif.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// With big set the high byte goes out first: 0x0112 becomes 01 12, otherwise 12 01. The cast drops
// bits above the low 16.
void Put16(Bytes& out, unsigned v, bool big) {
    out.push_back(static_cast<std::uint8_t>(big ? v >> 8 : v));
    out.push_back(static_cast<std::uint8_t>(big ? v : v >> 8));
}

// Orders the two halves the way Put16 orders bytes, so 8 becomes 00 00 00 08 or 08 00 00 00.
void Put32(Bytes& out, std::uint32_t v, bool big) {
    Put16(out, big ? v >> 16 : v & 0xFFFF, big);
    Put16(out, big ? v & 0xFFFF : v >> 16, big);
}

// One 12-byte IFD entry; Value has 16 bits because TiffBlock fills the rest of the four-byte value
// field with zeros.
struct TEntry {
    std::uint16_t Tag, Type;
    std::uint32_t Count;
    std::uint16_t Value;
};

// A TIFF-structured block: header, then IFD0 at offset 8 with the entries
// and a link to the next IFD.
Bytes TiffBlock(const std::vector<TEntry>& entries, bool big = false, std::uint32_t nextIfd = 0) {
    // Byte order mark at 0, the number 42 at 2, IFD offset at 4, entry count at 8, entries from
    // 10. The malformed cases patch bytes by these positions, so the layout must stay.
    Bytes b{std::uint8_t(big ? 'M' : 'I'), std::uint8_t(big ? 'M' : 'I')};
    Put16(b, 42, big);
    Put32(b, 8, big);
    Put16(b, static_cast<unsigned>(entries.size()), big);
    for (const TEntry& e : entries) {
        Put16(b, e.Tag, big);
        Put16(b, e.Type, big);
        Put32(b, e.Count, big);
        Put16(b, e.Value, big);
        // A SHORT sits at the start of its field in either byte order, so the padding follows it.
        Put16(b, 0, big);
    }
    Put32(b, nextIfd, big);
    return b;
}

Bytes Segment(std::uint8_t marker, const Bytes& payload) {
    Bytes s{0xFF, marker};
    // The length counts its own two bytes and is big-endian whatever order the TIFF block inside
    // uses.
    Put16(s, static_cast<unsigned>(payload.size() + 2), true);
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
}

Bytes ExifPayload(const Bytes& tiff) {
    Bytes p{'E', 'x', 'i', 'f', 0, 0};
    p.insert(p.end(), tiff.begin(), tiff.end());
    return p;
}

Bytes Jpeg(const std::vector<Bytes>& segments) {
    Bytes j{0xFF, 0xD8};
    for (const Bytes& s : segments) {
        j.insert(j.end(), s.begin(), s.end());
    }
    // An SOS marker with the smallest length, two bytes of scan data and EOI: eight bytes that a
    // test below cuts off by count.
    const Bytes scan{0xFF, 0xDA, 0x00, 0x02, 0x12, 0x34, 0xFF, 0xD9};
    j.insert(j.end(), scan.begin(), scan.end());
    return j;
}

// Stands ahead of the orientation entry, so a reader has to step over an entry with another tag.
const TEntry kWidthTag{0x0100, 3, 1, 640};

TEST(Exif, OrientationInEitherByteOrder) {
    for (const bool big : {false, true}) {
        for (std::uint16_t v = 1; v <= 8; ++v) {
            EXPECT_EQ(ExifOrientation(TiffBlock({kWidthTag, {0x0112, 3, 1, v}}, big)), v) << big << " " << v;
        }
    }
    EXPECT_EQ(ExifOrientation(TiffBlock({kWidthTag})), kOrientationUnknown);
}

TEST(Exif, MalformedBlocksGiveUnknown) {
    const Bytes good = TiffBlock({kWidthTag, {0x0112, 3, 1, 6}});
    // Changes one byte of a little-endian block, so position 4 is the low byte of the IFD offset
    // and 200 lies beyond the 38 bytes present.
    const auto patched = [&](std::size_t at, std::uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    struct TCase {
        const char* name;
        Bytes block;
    };
    const TCase cases[] = {
        {"empty", {}},
        {"byte order II/MM mixed", patched(1, 'M')},
        {"not 42", patched(2, 43)},
        {"IFD offset past the end", patched(4, 200)},
        {"IFD offset inside the header", patched(4, 2)},
        {"entry count larger than the data", [] {
             Bytes b = TiffBlock({kWidthTag});
             // Nine entries need 108 bytes, but only one entry of 12 is there.
             b[8] = 9;
             return b;
         }()},
        {"truncated inside the entries", Bytes(good.begin(), good.begin() + 20)},
        {"orientation as a LONG", TiffBlock({{0x0112, 4, 1, 6}})},
        {"orientation 0", TiffBlock({{0x0112, 3, 1, 0}})},
        {"orientation 9", TiffBlock({{0x0112, 3, 1, 9}})},
        {"orientation with count 0", TiffBlock({{0x0112, 3, 0, 6}})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExifOrientation(c.block), kOrientationUnknown) << c.name;
    }
    // IFD0 linking to itself: the chain is never followed, so the tag is found.
    EXPECT_EQ(ExifOrientation(TiffBlock({{0x0112, 3, 1, 3}}, false, 8)), 3);
}

TEST(Exif, JpegSegmentsAreWalkedUpToTheScan) {
    const Bytes exif6 = Segment(0xE1, ExifPayload(TiffBlock({{0x0112, 3, 1, 6}})));
    const Bytes app0 = Segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    const Bytes xmp = Segment(0xE1, {'h', 't', 't', 'p', ':', '/', '/'});
    struct TCase {
        const char* name;
        Bytes file;
        int orientation;
    };
    Bytes fill = Jpeg({app0, exif6});
    const Bytes fillBytes{0xFF, 0xFF};
    fill.insert(fill.begin() + 2, fillBytes.begin(), fillBytes.end());  // before a marker
    Bytes lengthPastEnd = Jpeg({app0});
    // Drops the eight scan bytes so the cut segment comes last; it claims 0xFFF0 bytes and holds
    // six after the length.
    lengthPastEnd.erase(lengthPastEnd.end() - 8, lengthPastEnd.end());
    const Bytes cutSegment{0xFF, 0xE1, 0xFF, 0xF0, 'E', 'x', 'i', 'f', 0, 0};
    lengthPastEnd.insert(lengthPastEnd.end(), cutSegment.begin(), cutSegment.end());
    Bytes afterScan = Jpeg({app0});
    // Before EOI but after SOS, where the walk must already have ended.
    afterScan.insert(afterScan.end() - 2, exif6.begin(), exif6.end());
    const TCase cases[] = {
        {"APP1 first", Jpeg({exif6}), 6},
        {"after APP0 and an XMP APP1", Jpeg({app0, xmp, exif6}), 6},
        {"fill bytes", fill, 6},
        {"no EXIF", Jpeg({app0}), kOrientationUnknown},
        {"segment length past the end", lengthPastEnd, kOrientationUnknown},
        {"segment length below 2", Jpeg({Bytes{0xFF, 0xE1, 0x00, 0x01}, exif6}), kOrientationUnknown},
        {"EXIF after the scan starts", afterScan, kOrientationUnknown},
        {"not a JPEG", Bytes{'G', 'I', 'F', '8', '9', 'a'}, kOrientationUnknown},
        {"only SOI", Bytes{0xFF, 0xD8}, kOrientationUnknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JpegExifOrientation(c.file), c.orientation) << c.name;
    }
}

}  // namespace
}  // namespace velmora
