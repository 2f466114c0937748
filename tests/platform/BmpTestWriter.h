#pragma once
// A small bitmap-file writer for tests: fixtures are built from known
// pixels, so what a load must give is known by construction.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmora::test {

struct TBmpRgb {
    std::uint8_t Red = 0;
    std::uint8_t Green = 0;
    std::uint8_t Blue = 0;
};

struct TBmpSpec {
    std::uint32_t HeaderSize = 40;  // 12, 16, 40, 52, 56, 64, 108, 124
    std::int32_t Width = 0;
    std::int32_t Height = 0;  // negative: rows stored top-down
    std::uint16_t Planes = 1;
    std::uint16_t BitCount = 24;
    std::uint32_t Compression = 0;
    std::uint32_t ImageSize = 0;
    std::uint32_t ColorsUsed = 0;
    // Red, green, blue, alpha: written into headers of 52 bytes and more,
    // and after a 40-byte header when MasksAfterHeader is set (3 or 4 of them).
    std::array<std::uint32_t, 4> Masks{};
    unsigned MasksAfterHeader = 0;
    std::vector<TBmpRgb> Palette;  // 3-byte entries after a 12-byte header
    std::optional<std::uint32_t> DataOffset;  // default: right after the palette
    std::vector<std::uint8_t> Data;  // rows as stored (see StoreRows) or an RLE stream
};

inline void PutU16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

inline std::vector<std::uint8_t> WriteBmp(const TBmpSpec& s) {
    std::vector<std::uint8_t> info;
    PutU32(info, s.HeaderSize);
    if (s.HeaderSize == 12) {
        PutU16(info, static_cast<std::uint32_t>(s.Width));
        PutU16(info, static_cast<std::uint32_t>(s.Height));
        PutU16(info, s.Planes);
        PutU16(info, s.BitCount);
    } else {
        PutU32(info, static_cast<std::uint32_t>(s.Width));
        PutU32(info, static_cast<std::uint32_t>(s.Height));
        PutU16(info, s.Planes);
        PutU16(info, s.BitCount);
        if (s.HeaderSize > 16) {
            PutU32(info, s.Compression);
            PutU32(info, s.ImageSize);
            PutU32(info, 2835);  // 72 dpi
            PutU32(info, 2835);
            PutU32(info, s.ColorsUsed);
            PutU32(info, 0);
        }
        const bool os2 = s.HeaderSize == 16 || s.HeaderSize == 64;
        for (unsigned i = 0; !os2 && s.HeaderSize >= 52 && i < (s.HeaderSize >= 56 ? 4u : 3u); ++i) {
            PutU32(info, s.Masks[i]);
        }
        if (s.HeaderSize == 108 || s.HeaderSize == 124) {
            info.push_back('B');  // LCS_sRGB, stored little-endian as 'BGRs'
            info.push_back('G');
            info.push_back('R');
            info.push_back('s');
        }
        info.resize(s.HeaderSize, 0);
    }
    for (unsigned i = 0; i < s.MasksAfterHeader; ++i) {
        PutU32(info, s.Masks[i]);
    }
    for (const TBmpRgb& e : s.Palette) {
        info.insert(info.end(), {e.Blue, e.Green, e.Red});
        if (s.HeaderSize != 12) {
            info.push_back(0);
        }
    }
    const std::uint32_t offset = s.DataOffset.value_or(static_cast<std::uint32_t>(14 + info.size()));
    std::vector<std::uint8_t> file{'B', 'M'};
    PutU32(file, static_cast<std::uint32_t>(offset + s.Data.size()));
    PutU32(file, 0);
    PutU32(file, offset);
    file.insert(file.end(), info.begin(), info.end());
    // An offset past the table leaves a gap before the data; one inside the
    // headers leaves the headers whole.
    file.resize(std::max<std::size_t>(file.size(), offset), 0xEE);
    file.insert(file.end(), s.Data.begin(), s.Data.end());
    return file;
}

// Packs one row of palette indices, most significant bits first.
inline std::vector<std::uint8_t> PackIndices(const std::vector<unsigned>& indices, unsigned bits) {
    std::vector<std::uint8_t> row((indices.size() * bits + 7) / 8, 0);
    for (std::size_t x = 0; x < indices.size(); ++x) {
        const std::size_t bit = x * bits;
        row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | (indices[x] << (8 - bits - bit % 8)));
    }
    return row;
}

// Rows given top-down, packed without padding, as a file stores them:
// each padded to 4 bytes (with junk, which a reader must ignore), bottom-up
// unless topDown.
inline std::vector<std::uint8_t> StoreRows(const std::vector<std::vector<std::uint8_t>>& rows, bool topDown) {
    std::vector<std::uint8_t> data;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[topDown ? i : rows.size() - 1 - i];
        data.insert(data.end(), row.begin(), row.end());
        while (data.size() % 4 != 0) {
            data.push_back(0xA5);
        }
    }
    return data;
}

}  // namespace velmora::test
