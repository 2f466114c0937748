#pragma once
// Builds small PNG files in memory for the reader tests: chunks with their
// CRC (zlib's), image data compressed with zlib, rows filtered with any of
// the five filters.

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/Bitmap.h"

namespace velmora::test {

using Bytes = std::vector<std::uint8_t>;

inline void AppendBigEndian32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

inline Bytes Deflate(const Bytes& plain) {
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    Bytes packed(size);
    compress(packed.data(), &size, plain.data(), static_cast<uLong>(plain.size()));
    packed.resize(size);
    return packed;
}

// Filters one row of bytes (without its filter-type byte) against prior.
inline Bytes FilterRow(std::uint8_t filterType, const Bytes& row, const Bytes& prior, std::size_t distance) {
    Bytes out(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
        const int a = i >= distance ? row[i - distance] : 0;
        const int b = prior[i];
        const int c = i >= distance ? prior[i - distance] : 0;
        int predicted = 0;
        switch (filterType) {
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) / 2; break;
            case 4: {
                const int p = a + b - c;
                const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default: break;
        }
        out[i] = static_cast<std::uint8_t>(row[i] - predicted);
    }
    return out;
}

// Stored image data of rows (each without filter byte), all with one filter;
// a fresh zero prior row wherever firstOfPass[i] is set.
inline Bytes FilteredRows(const std::vector<Bytes>& rows, std::uint8_t filterType, std::size_t distance,
                          const std::vector<bool>& firstOfPass = {}) {
    Bytes out;
    Bytes prior;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r == 0 || (r < firstOfPass.size() && firstOfPass[r])) {
            prior.assign(rows[r].size(), 0);
        }
        out.push_back(filterType);
        const Bytes filtered = FilterRow(filterType, rows[r], prior, distance);
        out.insert(out.end(), filtered.begin(), filtered.end());
        prior = rows[r];
    }
    return out;
}

class TPngFile {
public:
    TPngFile() : bytes_{137, 80, 78, 71, 13, 10, 26, 10} {}

    TPngFile& Chunk(const std::string& type, const Bytes& data) {
        AppendBigEndian32(bytes_, static_cast<std::uint32_t>(data.size()));
        const std::size_t typeAt = bytes_.size();
        bytes_.insert(bytes_.end(), type.begin(), type.end());
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        AppendBigEndian32(bytes_, static_cast<std::uint32_t>(
                                      crc32(0L, bytes_.data() + typeAt, static_cast<uInt>(bytes_.size() - typeAt))));
        return *this;
    }
    TPngFile& Ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colorType,
                   std::uint8_t interlace = 0, std::uint8_t compression = 0) {
        Bytes data;
        AppendBigEndian32(data, width);
        AppendBigEndian32(data, height);
        data.insert(data.end(), {depth, colorType, compression, 0, interlace});
        return Chunk("IHDR", data);
    }
    TPngFile& Gamma(std::uint32_t value) {
        Bytes data;
        AppendBigEndian32(data, value);
        return Chunk("gAMA", data);
    }
    // The image data compressed into one stream and cut into IDAT chunks of
    // at most piece bytes.
    TPngFile& Idat(const Bytes& stored, std::size_t piece = 0, const std::string& type = "IDAT") {
        return IdatRaw(Deflate(stored), piece, type);
    }
    TPngFile& IdatRaw(const Bytes& packed, std::size_t piece = 0, const std::string& type = "IDAT") {
        if (piece == 0) {
            piece = packed.size();
        }
        for (std::size_t at = 0; at < packed.size(); at += piece) {
            Chunk(type, Bytes(packed.begin() + static_cast<std::ptrdiff_t>(at),
                              packed.begin() + static_cast<std::ptrdiff_t>(std::min(at + piece, packed.size()))));
        }
        return *this;
    }
    TPngFile& Iend() { return Chunk("IEND", {}); }
    // Raw bytes, for damage the chunk writer would not make.
    TPngFile& Append(const Bytes& raw) {
        bytes_.insert(bytes_.end(), raw.begin(), raw.end());
        return *this;
    }

    const Bytes& Data() const { return bytes_; }

private:
    Bytes bytes_;
};

// Red, green, blue, alpha of one surface pixel: palette formats through
// their palette, alpha 255 where the surface has none.
inline std::array<int, 4> SurfacePixel(const TBitmap& bitmap, std::uint32_t x, std::uint32_t y) {
    const TDib& dib = bitmap.Dib();
    const std::uint8_t* row = dib.Row(y);
    const unsigned bits = BitsPerPixel(dib.Format);
    if (bits <= 8) {
        const unsigned bit = x * bits;
        const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (index >= dib.Palette.size()) {
            return {-1, -1, -1, -1};
        }
        const TPaletteEntry& e = dib.Palette[index];
        return {e.peRed, e.peGreen, e.peBlue, 255};
    }
    const std::uint8_t* p = row + std::size_t{x} * (bits / 8);
    return {p[2], p[1], p[0], bits == 32 ? p[3] : 255};
}

}  // namespace velmora::test
