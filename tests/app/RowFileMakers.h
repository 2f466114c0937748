#pragma once
// Targa, PCX, Photo-CD and bitmap files written in code for the streamed-rows tests:
// large enough that the rows fill more than one band, in both row orders,
// plain and run-length, and with data that ends early.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/RunLengthCases.h"
#include "formats/pcd/PcdTestFiles.h"
#include "platform/BmpTestWriter.h"
#include "support/TestSupport.h"

namespace velmora::test {

using TFileBytes = std::vector<std::uint8_t>;

// Rows of GradientDib as blue, green, red bytes, top-down.
inline std::vector<TFileBytes> GradientRows(std::uint32_t width, std::uint32_t height) {
    const TDib dib = GradientDib(width, height);
    std::vector<TFileBytes> rows;
    for (std::uint32_t y = 0; y < height; ++y) {
        rows.emplace_back(dib.Row(y), dib.Row(y) + 3 * std::size_t{width});
    }
    return rows;
}

// The 24-bit pixels of a Targa file as run-length packets (image type 10)
// that go on across rows.
inline TFileBytes PackTarga(const TFileBytes& pixels) {
    TFileBytes packed;
    const std::size_t count = pixels.size() / 3;
    const auto same = [&](std::size_t a, std::size_t b) {
        return std::equal(pixels.begin() + static_cast<std::ptrdiff_t>(3 * a),
                          pixels.begin() + static_cast<std::ptrdiff_t>(3 * a + 3),
                          pixels.begin() + static_cast<std::ptrdiff_t>(3 * b));
    };
    for (std::size_t i = 0; i < count;) {
        std::size_t n = 1;
        if (i + 1 < count && same(i, i + 1)) {
            while (i + n < count && n < 128 && same(i, i + n)) {
                ++n;
            }
            packed.push_back(static_cast<std::uint8_t>(0x80 | (n - 1)));
            packed.insert(packed.end(), pixels.begin() + static_cast<std::ptrdiff_t>(3 * i),
                          pixels.begin() + static_cast<std::ptrdiff_t>(3 * i + 3));
        } else {
            while (i + n < count && n < 128 && !same(i + n - 1, i + n)) {
                ++n;
            }
            packed.push_back(static_cast<std::uint8_t>(n - 1));
            packed.insert(packed.end(), pixels.begin() + static_cast<std::ptrdiff_t>(3 * i),
                          pixels.begin() + static_cast<std::ptrdiff_t>(3 * (i + n)));
        }
        i += n;
    }
    return packed;
}

// A 24-bit Targa file, plain or run-length packed; only the first dataBytes
// of its pixel data are kept when given.
inline TFileBytes MakeTarga(std::uint16_t width, std::uint16_t height, bool topDown, bool runLength,
                            std::size_t dataBytes = SIZE_MAX) {
    TFileBytes file{0, 0, runLength ? std::uint8_t{10} : std::uint8_t{2}, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    PutU16(file, width);
    PutU16(file, height);
    file.push_back(24);
    file.push_back(topDown ? 0x20 : 0x00);
    const auto rows = GradientRows(width, height);
    TFileBytes pixels;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TFileBytes& row = rows[topDown ? i : rows.size() - 1 - i];
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    if (runLength) {
        pixels = PackTarga(pixels);
    }
    pixels.resize(std::min(pixels.size(), dataBytes));
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

// A PCX file whose rows hold planes planes of width bytes, the data
// run-length packed or plain, cut to dataBytes when given; a one-plane file
// ends with a 256-colour palette.
inline TFileBytes MakePcx(std::uint16_t width, std::uint16_t height, std::uint8_t planes, bool runLength,
                          std::size_t dataBytes = SIZE_MAX) {
    const auto rows = GradientRows(width, height);
    TFileBytes data;
    for (const TFileBytes& row : rows) {
        for (std::size_t plane = planes; plane-- > 0;) {  // red first: the reverse of the bytes' order
            for (std::size_t x = 0; x < width; ++x) {
                data.push_back(row[3 * x + (planes == 1 ? 1 : plane)]);
            }
        }
    }
    if (runLength) {
        data = PackPcxRuns(data);  // runs go on across rows and planes
    }
    data.resize(std::min(data.size(), dataBytes));
    TFileBytes file{10, 5, runLength ? std::uint8_t{1} : std::uint8_t{0}, 8};
    PutU16(file, 0);
    PutU16(file, 0);
    PutU16(file, width - 1u);
    PutU16(file, height - 1u);
    PutU16(file, 72);
    PutU16(file, 72);
    file.resize(65, 0);  // the 16-colour map and a reserved byte
    file.push_back(planes);
    PutU16(file, width);
    PutU16(file, 1);
    file.resize(128, 0);
    file.insert(file.end(), data.begin(), data.end());
    if (planes == 1) {
        file.push_back(12);
        for (unsigned i = 0; i < 256; ++i) {
            file.insert(file.end(), 3, static_cast<std::uint8_t>(255 - i));
        }
    }
    return file;
}

inline TBmpSpec BmpSpec(std::int32_t width, std::int32_t height, unsigned bits, std::uint32_t compression = 0) {
    TBmpSpec spec;
    spec.Width = width;
    spec.Height = height;
    spec.BitCount = static_cast<std::uint16_t>(bits);
    spec.Compression = compression;
    return spec;
}

// Bitmap files of the depths and row orders a streamed load must reproduce.
inline std::vector<std::pair<std::string, TFileBytes>> MakeBitmapFiles() {
    std::vector<std::pair<std::string, TFileBytes>> files;
    const auto store = [&](const std::string& name, TBmpSpec spec, const std::vector<TFileBytes>& rows) {
        const bool topDown = spec.Height < 0;
        spec.Data = StoreRows(rows, topDown);
        files.emplace_back(name, WriteBmp(spec));
    };
    // More than a band of 24-bit rows, in both orders.
    for (const bool topDown : {false, true}) {
        const auto rows = GradientRows(601, 700);
        store(topDown ? "rgb24_top_down.bmp" : "rgb24_bottom_up.bmp",
              BmpSpec(601, topDown ? -700 : 700, 24), rows);
    }
    // 8 bits with a palette, also more than a band; 1 bit with two colours.
    for (const unsigned bits : {8u, 1u}) {
        const std::uint32_t width = bits == 8 ? 1100 : 77;
        const std::uint32_t height = bits == 8 ? 1000 : 53;
        std::vector<TFileBytes> rows;
        for (const TFileBytes& row : GradientRows(width, height)) {
            std::vector<unsigned> indices;
            for (std::size_t x = 0; x < width; ++x) {
                indices.push_back(row[3 * x + 2] >> (8 - bits));
            }
            rows.push_back(PackIndices(indices, bits));
        }
        TBmpSpec spec = BmpSpec(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), bits);
        for (unsigned i = 0; i < (1u << bits); ++i) {
            spec.Palette.push_back({static_cast<std::uint8_t>(i * 3), static_cast<std::uint8_t>(255 - i),
                                    static_cast<std::uint8_t>(i * 97)});
        }
        store("indexed" + std::to_string(bits) + ".bmp", spec, rows);
    }
    // 32-bit bit fields (converted to 24 bits) and 16-bit 5-6-5 (kept), top-down.
    for (const unsigned bits : {32u, 16u}) {
        std::vector<TFileBytes> rows;
        for (const TFileBytes& row : GradientRows(211, 97)) {
            TFileBytes stored;
            for (std::size_t x = 0; x < 211; ++x) {
                const std::uint8_t b = row[3 * x];
                const std::uint8_t g = row[3 * x + 1];
                const std::uint8_t r = row[3 * x + 2];
                if (bits == 32) {
                    stored.insert(stored.end(), {g, r, b, 0x7F});  // green low, then red, then blue
                } else {
                    const unsigned v = ((r >> 3u) << 11u) | ((g >> 2u) << 5u) | (b >> 3u);
                    stored.insert(stored.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
                }
            }
            rows.push_back(stored);
        }
        TBmpSpec spec = BmpSpec(211, -97, bits, 3);
        spec.Masks = bits == 32 ? std::array<std::uint32_t, 4>{0x0000FF00, 0x000000FF, 0x00FF0000, 0}
                                : std::array<std::uint32_t, 4>{0xF800, 0x07E0, 0x001F, 0};
        spec.MasksAfterHeader = 3;
        store("bitfields" + std::to_string(bits) + ".bmp", spec, rows);
    }
    // Run-length rows jump around: such a file keeps its whole picture.
    TBmpSpec rle = BmpSpec(6, 3, 8, 1);
    rle.Palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}};
    rle.Data = {3, 1, 3, 2, 0, 0, 0, 2, 2, 1, 6, 2, 0, 1};
    files.emplace_back("rle8.bmp", WriteBmp(rle));
    return files;
}

// The files above, written into folder; answers their paths.
inline std::vector<std::string> WriteRowFiles(const TTempDir& folder) {
    std::vector<std::pair<std::string, TFileBytes>> files = MakeBitmapFiles();
    for (const bool topDown : {false, true}) {
        for (const bool runLength : {false, true}) {
            const std::string name = std::string(topDown ? "top_down" : "bottom_up") + (runLength ? "_rle" : "");
            files.emplace_back(name + ".tga", MakeTarga(600, 700, topDown, runLength));
        }
    }
    // Rows that stop in the middle of the picture, bottom-up.
    files.emplace_back("rows_end_early.tga", MakeTarga(600, 700, false, false, 600 * 3 * 400 + 5));
    files.emplace_back("packets_end_early.tga", MakeTarga(600, 700, false, true, 300'000));
    files.emplace_back("rgb_planes.pcx", MakePcx(602, 700, 3, true));
    files.emplace_back("rgb_planes_end_early.pcx", MakePcx(602, 700, 3, true, 500'000));
    files.emplace_back("plain_8bit.pcx", MakePcx(1200, 1000, 1, false));
    files.emplace_back("plain_8bit_end_early.pcx", MakePcx(1200, 1000, 1, false, 1200 * 600 + 77));
    // Upright and half-turned pictures stream; quarter turns keep the whole.
    const TPcdImage pcd{[](unsigned x, unsigned y) { return static_cast<std::uint8_t>((x * 7 + y * 13) % 251); },
                        [](unsigned x, unsigned y) { return static_cast<std::uint8_t>(x + y); },
                        [](unsigned x, unsigned y) { return static_cast<std::uint8_t>(2 * x + 3 * y); }};
    for (const std::uint8_t rotation : {0, 1, 2, 3}) {
        const bool quarter = rotation % 2 == 1;
        files.emplace_back((quarter ? "quarter_turn" : "turn") + std::to_string(rotation) + ".pcd",
                           BuildPcd(pcd, rotation));
    }
    std::vector<std::string> paths;
    for (const auto& [name, bytes] : files) {
        paths.push_back(folder.File(name));
        WriteBytes(paths.back(), bytes);
    }
    return paths;
}

}  // namespace velmora::test
