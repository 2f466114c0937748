// The platform tests glob every source below tests/platform and have no Qt:
// there this file is empty. Its own target (CMakeLists.txt beside it) builds it.
#if __has_include(<QImage>)

#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <string>
#include <vector>

#include "../BmpTestWriter.h"
#include "imaging/PixelConversion.h"
#include "platform/BmpCodec.h"
#include "platform/Stream.h"

namespace velmora {
namespace {

using test::PackIndices;
using test::StoreRows;
using test::TBmpRgb;
using test::TBmpSpec;
using test::WriteBmp;

constexpr int kWidth = 17;  // odd: part bytes and row padding everywhere
constexpr int kHeight = 9;

// A fixed pseudo-random sequence, so a failure can be replayed.
class TNumbers {
public:
    // Returns 0 to bound - 1, so bound must not be 0. The state wraps modulo 2^32, and the shift
    // drops its low bits, which repeat after few steps in such a generator.
    unsigned Next(unsigned bound) {
        state_ = state_ * 1103515245u + 12345u;
        return (state_ >> 8) % bound;
    }
    std::uint8_t Byte() { return static_cast<std::uint8_t>(Next(256)); }

private:
    // Variants starts the sequence afresh on each call, but a draw added in the middle changes the
    // data of whatever is built after it.
    std::uint32_t state_ = 2024;
};

struct TVariant {
    std::string Name;
    std::vector<std::uint8_t> File;
    int Tolerance = 0;  // Qt widens 5- and 6-bit fields its own way
    // Pixels the file sets, top-down; empty: all. RLE leaves the pixels that
    // deltas and line ends skip undefined, and the two decoders differ there.
    std::vector<bool> Covered;
};

std::vector<TBmpRgb> RandomPalette(TNumbers& n, unsigned count) {
    std::vector<TBmpRgb> palette(count);
    for (TBmpRgb& e : palette) {
        // Braces evaluate left to right, which keeps the order of the draws the same with every
        // compiler.
        e = {n.Byte(), n.Byte(), n.Byte()};
    }
    return palette;
}

// Rows of random packed pixels, top-down.
std::vector<std::vector<std::uint8_t>> RandomRows(TNumbers& n, unsigned bits) {
    std::vector<std::vector<std::uint8_t>> rows;
    for (int y = 0; y < kHeight; ++y) {
        if (bits <= 8) {
            std::vector<unsigned> indices(kWidth);
            for (unsigned& i : indices) {
                i = n.Next(1u << bits);
            }
            rows.push_back(PackIndices(indices, bits));
        } else {
            std::vector<std::uint8_t> row(kWidth * bits / 8);
            for (std::uint8_t& b : row) {
                b = n.Byte();
            }
            rows.push_back(row);
        }
    }
    return rows;
}

// A random RLE stream that stays inside the image: runs, absolute runs,
// deltas along the line, empty lines, an end of line per line and the end
// of bitmap. Marks the pixels it sets.
std::vector<std::uint8_t> RandomRle(TNumbers& n, unsigned bits, std::vector<bool>& covered) {
    std::vector<std::uint8_t> s;
    covered.assign(kWidth * kHeight, false);
    auto cover = [&](int line, unsigned x, unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            covered[(kHeight - 1 - line) * kWidth + x + i] = true;
        }
    };
    for (int line = 0; line < kHeight; ++line) {
        // Starting at the full width skips the loop, so only the end of line is written and row 6
        // stays uncovered.
        unsigned x = line == 2 ? kWidth : 0;  // one empty line
        while (x < kWidth) {
            const unsigned left = kWidth - x;
            const unsigned kind = n.Next(3);
            // After a zero byte the values 0, 1 and 2 mean end of line, end of bitmap and delta,
            // so an absolute run needs at least 3 pixels. With 3 left, Next(1) is 0 and count is
            // 3; with more left, count goes up to left.
            if (kind == 1 && left >= 3) {
                const unsigned count = 3 + n.Next(left - 2);
                // RLE4 packs two pixels in a byte: 5 pixels take 3 bytes, and the zero pushed
                // below pads them to the even length the format demands.
                const unsigned bytes = bits == 8 ? count : (count + 1) / 2;
                s.insert(s.end(), {0, static_cast<std::uint8_t>(count)});
                for (unsigned i = 0; i < bytes; ++i) {
                    s.push_back(n.Byte());
                }
                if (bytes % 2) {
                    s.push_back(0);
                }
                cover(line, x, count);
                x += count;
            } else if (kind == 2 && left >= 2) {
                // Moves right by 1 to left - 1 pixels and never down, so at least one pixel
                // remains and a run still ends the line. The skipped pixels stay unmarked in
                // covered.
                const unsigned dx = 1 + n.Next(left - 1);
                s.insert(s.end(), {0, 2, static_cast<std::uint8_t>(dx), 0});
                x += dx;
            } else {
                // Also stands in for the other kinds when too few pixels are left for them, so x
                // advances on every pass and stops exactly at kWidth.
                const unsigned count = 1 + n.Next(std::min(left, 6u));
                s.insert(s.end(), {static_cast<std::uint8_t>(count), n.Byte()});
                cover(line, x, count);
                x += count;
            }
        }
        s.insert(s.end(), {0, static_cast<std::uint8_t>(line + 1 == kHeight ? 1 : 0)});
    }
    return s;
}

std::vector<TVariant> Variants() {
    TNumbers n;
    std::vector<TVariant> variants;
    // Only the sign of the caller's height counts: -1 becomes -9, stored top-down, and 1 becomes
    // 9.
    auto add = [&](std::string name, TBmpSpec spec, int tolerance = 0, std::vector<bool> covered = {}) {
        spec.Width = kWidth;
        spec.Height = spec.Height < 0 ? -kHeight : kHeight;
        variants.push_back({std::move(name), WriteBmp(spec), tolerance, std::move(covered)});
    };
    for (const std::uint32_t header : {12u, 40u, 124u}) {
        for (const std::uint16_t bits : {1, 4, 8}) {
            for (const bool topDown : {false, true}) {
                // The 12-byte header holds an unsigned height, so it cannot mark a file as
                // top-down.
                if (topDown && header == 12) {
                    continue;
                }
                TBmpSpec spec;
                spec.HeaderSize = header;
                spec.Height = topDown ? -1 : 1;
                spec.BitCount = bits;
                spec.Palette = RandomPalette(n, 1u << bits);
                spec.Data = StoreRows(RandomRows(n, bits), topDown);
                add("header " + std::to_string(header) + ", " + std::to_string(bits) + " bits" +
                        (topDown ? ", top-down" : ""),
                    spec);
            }
        }
    }
    {
        TBmpSpec spec;
        spec.BitCount = 8;
        spec.ColorsUsed = 5;
        spec.Palette = RandomPalette(n, 5);
        auto rows = RandomRows(n, 8);
        for (auto& row : rows) {
            for (auto& index : row) {
                // Folds the indices into the five colours present, 7 to 2 for instance, since an
                // index past the table has no defined colour.
                index %= 5;
            }
        }
        spec.Data = StoreRows(rows, false);
        add("short colour table", spec);
    }
    struct MaskSpec {
        const char* Name;
        std::uint16_t Bits;
        std::uint32_t HeaderSize;
        std::uint32_t Compression;
        std::array<std::uint32_t, 4> Masks;
        unsigned After;
        int Tolerance;
    };
    // The nonzero tolerances are the widest gap between padding a field with zeros and repeating
    // its bits: a full 5-bit field gives 248 or 255, so 7, and a full 4-bit one 240 or 255, so 15.
    // After is 0 for the V5 header because that header has mask fields of its own.
    const MaskSpec masked[] = {
        {"16 bits BI_RGB", 16, 40, 0, {}, 0, 7},
        {"16 bits 5-6-5", 16, 40, 3, {0xF800, 0x7E0, 0x1F, 0}, 3, 7},
        {"16 bits 4-4-4", 16, 40, 3, {0xF00, 0xF0, 0xF, 0}, 3, 15},
        {"24 bits", 24, 40, 0, {}, 0, 0},
        {"32 bits BI_RGB", 32, 40, 0, {}, 0, 0},
        {"32 bits red in the low byte", 32, 40, 3, {0xFF, 0xFF00, 0xFF0000, 0}, 3, 0},
        {"32 bits V5 opaque ARGB", 32, 124, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0, 0},
    };
    for (const MaskSpec& m : masked) {
        TBmpSpec spec;
        spec.HeaderSize = m.HeaderSize;
        spec.BitCount = m.Bits;
        spec.Compression = m.Compression;
        spec.Masks = m.Masks;
        spec.MasksAfterHeader = m.After;
        auto rows = RandomRows(n, m.Bits);
        if (m.Masks[3] != 0) {
            for (auto& row : rows) {
                // The alpha mask 0xFF000000 picks the fourth byte of a little-endian pixel.
                for (std::size_t i = 3; i < row.size(); i += 4) {
                    row[i] = 0xFF;  // opaque, so no premultiplication differs
                }
            }
        }
        spec.Data = StoreRows(rows, false);
        add(m.Name, spec, m.Tolerance);
    }
    for (const std::uint16_t bits : {4, 8}) {
        TBmpSpec spec;
        spec.BitCount = bits;
        spec.Compression = bits == 8 ? 1 : 2;
        spec.Palette = RandomPalette(n, 1u << bits);
        std::vector<bool> covered;
        spec.Data = RandomRle(n, bits, covered);
        add("RLE" + std::to_string(bits), spec, 0, std::move(covered));
    }
    return variants;
}

// Decodes each file with both decoders and compares pixel by pixel. A file that Qt refuses or a
// size that differs ends the test at once, because the reads below rely on equal sizes; colour
// mismatches let the remaining variants run.
TEST(BmpQtCrossCheck, EveryVariantDecodesToTheSameColoursAsQImage) {
    for (const TVariant& v : Variants()) {
        QImage reference;
        ASSERT_TRUE(reference.loadFromData(v.File.data(), static_cast<int>(v.File.size()), "BMP")) << v.Name;
        TMemoryStream stream(v.File);
        // One format for all variants lets the loop step three bytes a pixel, blue first, whatever
        // the file's depth.
        const TDib ours = ConvertDib(LoadBmp(stream), TPixelFormat::pf24bit);
        ASSERT_EQ(static_cast<int>(ours.Width), reference.width()) << v.Name;
        ASSERT_EQ(static_cast<int>(ours.Height), reference.height()) << v.Name;
        int mismatches = 0;
        for (int y = 0; y < reference.height(); ++y) {
            for (int x = 0; x < reference.width(); ++x) {
                if (!v.Covered.empty() && !v.Covered[y * kWidth + x]) {
                    continue;
                }
                const QRgb expected = reference.pixel(x, y);
                const std::uint8_t* p = ours.Row(static_cast<std::uint32_t>(y)) + 3 * x;
                const bool same = std::abs(p[2] - qRed(expected)) <= v.Tolerance &&
                                  std::abs(p[1] - qGreen(expected)) <= v.Tolerance &&
                                  std::abs(p[0] - qBlue(expected)) <= v.Tolerance;
                // Counts every mismatching pixel but details just the first of a variant, so one
                // fault does not flood the log.
                if (!same && mismatches++ == 0) {
                    ADD_FAILURE() << v.Name << " at " << x << "," << y << ": ours " << int(p[2]) << ","
                                  << int(p[1]) << "," << int(p[0]) << " Qt " << qRed(expected) << ","
                                  << qGreen(expected) << "," << qBlue(expected);
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << v.Name;
    }
}

}  // namespace
}  // namespace velmora

#endif
