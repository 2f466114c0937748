#pragma once
// Helpers of the simple-format reader tests: loading bytes through a reader
// and reading a surface back as colours.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "imaging/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "support/TestSupport.h"

namespace velmora::test {

using Bytes = std::vector<std::uint8_t>;
using Rgb = std::array<std::uint8_t, 3>;
// A picture as rows of colours, top row first.
using RgbRows = std::vector<std::vector<Rgb>>;

template <typename Reader>
std::unique_ptr<Reader> LoadBytes(const Bytes& bytes) {
    auto reader = std::make_unique<Reader>();
    TMemoryStream stream(bytes);
    reader->LoadFromStream(stream);
    return reader;
}

// The colours a surface shows: palette entries for indexed formats, the
// 5-bit fields of pf15bit shifted left by 3, the bytes of pf24bit/pf32bit.
inline RgbRows SurfaceColors(const TBitmap& bitmap) {
    RgbRows rows;
    const auto& palette = bitmap.PaletteEntries();
    for (int y = 0; y < bitmap.Height(); ++y) {
        const auto row = bitmap.Row(y);
        std::vector<Rgb> colors;
        for (int x = 0; x < bitmap.Width(); ++x) {
            const auto ux = static_cast<std::size_t>(x);
            switch (bitmap.PixelFormat()) {
                case TPixelFormat::pf1bit:
                case TPixelFormat::pf8bit: {
                    const unsigned index = bitmap.PixelFormat() == TPixelFormat::pf8bit
                                               ? row[ux]
                                               : (row[ux / 8] >> (7 - ux % 8)) & 1u;
                    const TPaletteEntry e = index < palette.size() ? palette[index] : TPaletteEntry{};
                    colors.push_back({e.peRed, e.peGreen, e.peBlue});
                    break;
                }
                case TPixelFormat::pf15bit: {
                    const unsigned v = row[2 * ux] | (row[2 * ux + 1] << 8u);
                    colors.push_back({static_cast<std::uint8_t>(((v >> 10) & 31u) << 3),
                                      static_cast<std::uint8_t>(((v >> 5) & 31u) << 3),
                                      static_cast<std::uint8_t>((v & 31u) << 3)});
                    break;
                }
                case TPixelFormat::pf24bit: colors.push_back({row[3 * ux + 2], row[3 * ux + 1], row[3 * ux]}); break;
                case TPixelFormat::pf32bit: colors.push_back({row[4 * ux + 2], row[4 * ux + 1], row[4 * ux]}); break;
                default: ADD_FAILURE() << "unexpected pixel format"; return rows;
            }
        }
        rows.push_back(colors);
    }
    return rows;
}

// A committed fixture (relative to tests/fixtures) with what it shows.
struct TFixtureCase {
    const char* file;
    TPixelFormat format;
    RgbRows expected;
};

// Loads each fixture with a fresh Reader and compares its surface.
template <typename Reader>
void ExpectFixturesShow(const std::string& folder, std::initializer_list<TFixtureCase> cases) {
    for (const TFixtureCase& c : cases) {
        SCOPED_TRACE(c.file);
        Reader reader;
        reader.LoadFromFile(FixturePath(folder + "/" + c.file).string());
        EXPECT_EQ(reader.PixelFormat(), c.format);
        EXPECT_EQ(SurfaceColors(reader), c.expected);
    }
}

inline RgbRows GrayRows(const std::vector<std::vector<std::uint8_t>>& levels) {
    RgbRows rows;
    for (const auto& line : levels) {
        rows.emplace_back();
        for (const std::uint8_t v : line) {
            rows.back().push_back({v, v, v});
        }
    }
    return rows;
}

// Runs load and answers the message of the velmora::Exception it raised, or
// "no error".
inline std::string ErrorOf(const std::function<void()>& load) {
    try {
        load();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "no error";
}

}  // namespace velmora::test
