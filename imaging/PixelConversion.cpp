/*
 * Converts bitmaps between pixel formats by one of several paths. A 24-bit target goes through the
 * row widener, which looks palette and 16-bit colours up in tables built beforehand. An indexed
 * source going to an equal or deeper indexed format keeps its indices. Other readable sources are
 * unpacked a row at a time into four-byte pixels and packed again, with palette targets matched
 * through a cache of nearest colours. That matcher only refers to the result's palette, which must
 * therefore be settled before matching starts.
 */
#include "imaging/PixelConversion.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace velmora {
namespace {

// One pixel as blue, green, red, fourth byte.
struct Bgra {
    // The order is that of a pf32bit pixel in memory, so ConvertDib can copy the whole struct into
    // such a row.
    std::uint8_t b, g, r, a;
};

// Repeating the top bits in the low ones makes the range reach both ends: 31 gives 248 | 7 = 255
// and 16 gives 128 | 4 = 132. A bare shift would stop at 248.
constexpr std::uint8_t Expand5(unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); }
// Six bits leave two to fill: 63 gives 252 | 3 = 255 and 32 gives 128 | 2 = 130.
constexpr std::uint8_t Expand6(unsigned v) { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); }

// The leftmost pixel sits in the highest bits of its byte. At 1 bit, x = 10 reads byte 1 shifted
// right by 7 - 2 = 5; at 4 bits, x = 5 reads the low half of byte 2. Other depths are taken as one
// byte per pixel.
unsigned IndexAt(const std::uint8_t* row, std::uint32_t x, unsigned bits) {
    switch (bits) {
        case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
        case 4: return (x & 1) ? (row[x >> 1] & 0x0Fu) : (row[x >> 1] >> 4);
        default: return row[x];
    }
}

// The counterpart of IndexAt. Below 8 bits a write keeps the neighbours that share the byte, so
// pixels can be set in any order. At 1 bit every non-zero index sets the bit; at 4 bits only the
// low four bits are stored.
void SetIndexAt(std::uint8_t* row, std::uint32_t x, unsigned bits, unsigned index) {
    switch (bits) {
        case 1: {
            const auto mask = static_cast<std::uint8_t>(0x80u >> (x & 7));
            row[x >> 3] = static_cast<std::uint8_t>(index ? (row[x >> 3] | mask) : (row[x >> 3] & ~mask));
            break;
        }
        case 4:
            if (x & 1) {
                row[x >> 1] = static_cast<std::uint8_t>((row[x >> 1] & 0xF0u) | (index & 0x0Fu));
            } else {
                row[x >> 1] = static_cast<std::uint8_t>((row[x >> 1] & 0x0Fu) | ((index & 0x0Fu) << 4));
            }
            break;
        default: row[x] = static_cast<std::uint8_t>(index); break;
    }
}

// The palette a source row is read with: its own, padded with black up to
// the depth's size so every index has an entry.
std::vector<TPaletteEntry> ReadPalette(const TDib& dib) {
    std::vector<TPaletteEntry> palette = dib.Palette.empty() ? DefaultPalette(dib.Format) : dib.Palette;
    // This also cuts a palette that is too long, so the size is exactly that of the depth, such as
    // 16 entries at 4 bits.
    palette.resize(std::size_t{1} << BitsPerPixel(dib.Format));
    return palette;
}

// The caller sizes out to at least Width pixels and, for an indexed source, passes the padded
// palette from ReadPalette; other formats ignore it. Only pf32bit supplies a fourth byte, the rest
// leave it 0.
void ReadRow(const TDib& dib, std::uint32_t y, std::span<const TPaletteEntry> palette, std::vector<Bgra>& out) {
    const std::uint8_t* row = dib.Row(y);
    const unsigned bits = BitsPerPixel(dib.Format);
    for (std::uint32_t x = 0; x < dib.Width; ++x) {
        Bgra& p = out[x];
        switch (dib.Format) {
            case TPixelFormat::pf1bit:
            case TPixelFormat::pf4bit:
            case TPixelFormat::pf8bit: {
                const TPaletteEntry& e = palette[IndexAt(row, x, bits)];
                p = {e.peBlue, e.peGreen, e.peRed, 0};
                break;
            }
            case TPixelFormat::pf15bit: {
                const unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
                p = {Expand5(v & 31), Expand5((v >> 5) & 31), Expand5((v >> 10) & 31), 0};
                break;
            }
            case TPixelFormat::pf16bit: {
                // The low byte comes first. Green has six bits here: 0x07E0 gives 63 for green,
                // widened to 255, and 0 for red and blue.
                const unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
                p = {Expand5(v & 31), Expand6((v >> 5) & 63), Expand5((v >> 11) & 31), 0};
                break;
            }
            case TPixelFormat::pf24bit: p = {row[3 * x], row[3 * x + 1], row[3 * x + 2], 0}; break;
            case TPixelFormat::pf32bit: p = {row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]}; break;
            case TPixelFormat::pfCustom: p = {0, 0, 0, 0}; break;
        }
    }
}

// Nearest palette entry by squared distance. The answers for recent colours
// are kept in a hashed cache, so a photograph does not search the palette for
// every pixel; each slot holds its full colour, so a hit is always exact.
class NearestIndex {
public:
    explicit NearestIndex(std::span<const TPaletteEntry> palette) : palette_(palette), cache_(kSlots) {}

    // The fourth byte plays no part in the match. The product wraps at 32 bits and its top 15 bits
    // choose the slot. Two colours that share a slot push each other out, which costs another
    // search but never gives a wrong index.
    unsigned operator()(const Bgra& p) {
        const std::uint32_t colour = (std::uint32_t{p.r} << 16) | (std::uint32_t{p.g} << 8) | p.b;
        Slot& slot = cache_[(colour * 2654435761u) >> (32 - kSlotBits)];
        if (slot.Colour != colour) {
            slot = {colour, Search(p)};
        }
        return slot.Index;
    }

private:
    static constexpr unsigned kSlotBits = 15;
    static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
    struct Slot {
        std::uint32_t Colour = 0xFFFFFFFFu;  // no 24-bit colour
        unsigned Index = 0;
    };

    // Only a strictly smaller distance replaces the best, so among equal entries the lowest index
    // wins. The largest possible distance, 3 * 255 * 255 = 195075, fits an int easily.
    unsigned Search(const Bgra& p) const {
        unsigned best = 0;
        int bestDistance = std::numeric_limits<int>::max();
        for (unsigned i = 0; i < palette_.size(); ++i) {
            const int dr = palette_[i].peRed - p.r;
            const int dg = palette_[i].peGreen - p.g;
            const int db = palette_[i].peBlue - p.b;
            const int d = dr * dr + dg * dg + db * db;
            if (d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        return best;
    }

    // Only a view: the palette must not be resized or freed while this object is in use.
    std::span<const TPaletteEntry> palette_;
    std::vector<Slot> cache_;
};

// 6 x 6 x 6 colour cube followed by a grey ramp: what a true-colour picture
// is reduced to when it has no palette of its own.
std::vector<TPaletteEntry> ReductionPalette() {
    std::vector<TPaletteEntry> palette;
    for (int r = 0; r < 6; ++r) {
        for (int g = 0; g < 6; ++g) {
            for (int b = 0; b < 6; ++b) {
                // Six levels 51 apart run from 0 to 255 exactly. Entry 36 * r + 6 * g + b holds
                // the colour, so pure red is entry 180.
                palette.push_back({static_cast<std::uint8_t>(r * 51), static_cast<std::uint8_t>(g * 51),
                                   static_cast<std::uint8_t>(b * 51), 0});
            }
        }
    }
    // The cube's 216 entries leave room for 40 greys, from 8 up to 8 + 39 * 6 = 242. Black and
    // white are already in the cube.
    for (int i = 0; palette.size() < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(8 + i * 6);
        palette.push_back({v, v, v, 0});
    }
    return palette;
}


// Writes a row of width pixels with four-byte stores, each running one byte
// into the next pixel, which then overwrites it; the last pixel gets three
// bytes so the row's end is never passed.
template <typename PixelAt>
void WriteBgrRow(std::uint8_t* out, std::uint32_t width, PixelAt pixelAt) {
    if (width == 0) {
        return;
    }
    // Pixels must go from left to right, as each store spoils the first byte of the next pixel.
    // With width 3, the stores cover bytes 0 to 3 and 3 to 6, and the last pixel fills 6 to 8.
    for (std::uint32_t x = 0; x + 1 < width; ++x) {
        const TBgr0 p = pixelAt(x);
        std::memcpy(out + 3 * std::size_t{x}, p.data(), 4);
    }
    const TBgr0 last = pixelAt(width - 1);
    std::memcpy(out + 3 * std::size_t{width - 1}, last.data(), 3);
}

// Every 16-bit pixel of one layout, widened: a single lookup per pixel.
std::vector<TBgr0> WordColours(TPixelFormat format) {
    // One entry for each value two bytes can hold, so Widen needs no range check. In the 15-bit
    // layout the top bit is masked off, and v and v | 0x8000 get the same colour.
    std::vector<TBgr0> colours(65536);
    for (unsigned v = 0; v < colours.size(); ++v) {
        colours[v] = format == TPixelFormat::pf15bit
                         ? TBgr0{Expand5(v & 31), Expand5((v >> 5) & 31), Expand5((v >> 10) & 31), 0}
                         : TBgr0{Expand5(v & 31), Expand6((v >> 5) & 63), Expand5(v >> 11), 0};
    }
    return colours;
}

}  // namespace

// All tables are made here once, so that Widen only looks colours up. The table for 16-bit pixels
// has 65536 entries of four bytes, which is worth building per picture but not per row.
TRowWidener::TRowWidener(const TDib& source) : source_(source) {
    if (IsIndexedFormat(source.Format)) {
        const std::vector<TPaletteEntry> palette = ReadPalette(source);
        for (std::size_t i = 0; i < palette.size(); ++i) {
            colours_[i] = {palette[i].peBlue, palette[i].peGreen, palette[i].peRed, 0};
        }
    }
    if (source.Format == TPixelFormat::pf15bit || source.Format == TPixelFormat::pf16bit) {
        words_ = WordColours(source.Format);
    }
}

void TRowWidener::Widen(std::uint32_t y, std::uint8_t* out) const {
    const std::uint8_t* in = source_.Row(y);
    const std::uint32_t width = source_.Width;
    switch (source_.Format) {
        case TPixelFormat::pf1bit:
            WriteBgrRow(out, width, [&](std::uint32_t x) { return colours_[(in[x >> 3] >> (7 - (x & 7))) & 1u]; });
            break;
        case TPixelFormat::pf4bit:
            WriteBgrRow(out, width, [&](std::uint32_t x) {
                return colours_[(x & 1) ? (in[x >> 1] & 0x0Fu) : (in[x >> 1] >> 4)];
            });
            break;
        case TPixelFormat::pf8bit: WriteBgrRow(out, width, [&](std::uint32_t x) { return colours_[in[x]]; }); break;
        case TPixelFormat::pf15bit:
        case TPixelFormat::pf16bit:
            WriteBgrRow(out, width, [&](std::uint32_t x) { return words_[in[2 * x] | (in[2 * x + 1] << 8)]; });
            break;
        case TPixelFormat::pf24bit: std::memcpy(out, in, source_.LineBytes()); break;
        case TPixelFormat::pf32bit:
            WriteBgrRow(out, width, [&](std::uint32_t x) {
                // The fourth source byte travels along in p and is then overwritten by the next
                // pixel, or left out for the last one.
                TBgr0 p;
                std::memcpy(p.data(), in + 4 * std::size_t{x}, 4);
                return p;
            });
            break;
        // A custom format has no layout to read, so its row comes out black.
        case TPixelFormat::pfCustom: std::memset(out, 0, 3 * std::size_t{width}); break;
    }
}

TDib ConvertDib(const TDib& source, TPixelFormat target) {
    // Custom pixels cannot be read, so only the size carries over, in a new picture with the
    // default fill.
    if (source.Format == TPixelFormat::pfCustom) {
        return TDib::Create(source.Width, source.Height, target);
    }
    if (target == TPixelFormat::pf24bit) {
        // Widening writes every pixel of every row.
        TDib result = TDib::Create(source.Width, source.Height, target, TFill::Undefined);
        const TRowWidener widener(source);
        for (std::uint32_t y = 0; y < source.Height; ++y) {
            widener.Widen(y, result.Row(y));
        }
        return result;
    }
    TDib result = TDib::Create(source.Width, source.Height, target);
    const bool sourceIndexed = IsIndexedFormat(source.Format);
    const bool targetIndexed = IsIndexedFormat(target);
    const unsigned targetBits = BitsPerPixel(target);

    // Indexed to a deeper indexed format: the indices stay, and so do the
    // colours they stand for, which without a palette are the source depth's
    // defaults, not the target's.
    if (sourceIndexed && targetIndexed && targetBits >= BitsPerPixel(source.Format)) {
        result.Palette = source.Palette.empty() ? DefaultPalette(source.Format) : source.Palette;
        const unsigned sourceBits = BitsPerPixel(source.Format);
        for (std::uint32_t y = 0; y < source.Height; ++y) {
            for (std::uint32_t x = 0; x < source.Width; ++x) {
                // Equal depths come this way too and need no colour matching. A 1-bit index 1 is
                // still 1 in a 4-bit row, and the two-entry palette copied above still gives its
                // colour.
                SetIndexAt(result.Row(y), x, targetBits, IndexAt(source.Row(y), x, sourceBits));
            }
        }
        return result;
    }

    const std::vector<TPaletteEntry> sourcePalette = sourceIndexed ? ReadPalette(source) : std::vector<TPaletteEntry>{};
    std::unique_ptr<NearestIndex> nearest;
    if (targetIndexed) {
        const std::size_t capacity = std::size_t{1} << targetBits;
        // The source need not be indexed: a true-colour picture that carries a palette has it used
        // as well. What counts is the number of entries, not the colours in use, so for a 4-bit
        // target 16 entries are kept and 17 give way to the default palette.
        if (!source.Palette.empty() && source.Palette.size() <= capacity) {
            result.Palette = source.Palette;
        } else if (target == TPixelFormat::pf8bit) {
            result.Palette = ReductionPalette();
        } else {
            result.Palette = DefaultPalette(target);
        }
        // Comes after the palette has its final content, because the index looks into that vector;
        // nothing below may change it.
        nearest = std::make_unique<NearestIndex>(result.Palette);
    }

    // One buffer, sized once, serves every row.
    std::vector<Bgra> line(source.Width);
    for (std::uint32_t y = 0; y < source.Height; ++y) {
        ReadRow(source, y, sourcePalette, line);
        std::uint8_t* out = result.Row(y);
        for (std::uint32_t x = 0; x < source.Width; ++x) {
            const Bgra& p = line[x];
            switch (target) {
                case TPixelFormat::pf1bit:
                case TPixelFormat::pf4bit:
                case TPixelFormat::pf8bit: SetIndexAt(out, x, targetBits, (*nearest)(p)); break;
                case TPixelFormat::pf15bit: {
                    // Narrowing drops the low bits: red 200 is stored as 25 and would widen back
                    // to 200 | 6 = 206, while 0 and 255 survive unchanged. Bit 15 stays 0.
                    const unsigned v = ((p.r >> 3u) << 10) | ((p.g >> 3u) << 5) | (p.b >> 3u);
                    out[2 * x] = static_cast<std::uint8_t>(v);
                    out[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
                    break;
                }
                case TPixelFormat::pf16bit: {
                    // Green loses only two bits here: 200 is stored as 50 and would widen back to
                    // 200 | 3 = 203.
                    const unsigned v = ((p.r >> 3u) << 11) | ((p.g >> 2u) << 5) | (p.b >> 3u);
                    out[2 * x] = static_cast<std::uint8_t>(v);
                    out[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
                    break;
                }
                case TPixelFormat::pf24bit:
                    out[3 * x] = p.b;
                    out[3 * x + 1] = p.g;
                    out[3 * x + 2] = p.r;
                    break;
                case TPixelFormat::pf32bit: std::memcpy(out + 4 * x, &p, 4); break;
                case TPixelFormat::pfCustom: break;
            }
        }
    }
    return result;
}

}  // namespace velmora
