#pragma once
// TIFF files built in code for the reader tests and the LZW decoder tests:
// a directory writer for either byte order, and packers for the
// compressions the tests feed the reader.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "codecs/TiffLzwEncoder.h"

namespace velmora::test {

using TiffBytes = std::vector<std::uint8_t>;

enum TiffType : std::uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7 };

// PackBits with literal packets only.
inline TiffBytes PackBitsLiterals(const TiffBytes& data) {
    TiffBytes out;
    for (std::size_t at = 0; at < data.size(); at += 128) {
        const std::size_t n = std::min<std::size_t>(128, data.size() - at);
        out.push_back(static_cast<std::uint8_t>(n - 1));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    return out;
}

inline TiffBytes Deflated(const TiffBytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    TiffBytes out(size);
    compress(out.data(), &size, data.data(), static_cast<uLong>(data.size()));
    out.resize(size);
    return out;
}

// A TIFF file: header, data blocks, then one directory (values that do not
// fit an entry follow it). Entries are written in the order given.
class TTiffFile {
public:
    explicit TTiffFile(bool bigEndian = false) : bigEndian_(bigEndian) {
        bytes_ = bigEndian ? TiffBytes{'M', 'M', 0, 42} : TiffBytes{'I', 'I', 42, 0};
        Put32(bytes_, 0);  // first directory offset, set by Data()
    }

    // Appends a block of data and answers its offset.
    std::uint32_t Block(const TiffBytes& data) {
        const auto offset = static_cast<std::uint32_t>(bytes_.size());
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return offset;
    }

    // Adds an entry, or replaces the one with the same tag.
    TTiffFile& Tag(std::uint16_t tag, std::uint16_t type, const std::vector<std::uint32_t>& values) {
        return Put({tag, type, values, std::nullopt});
    }
    // An entry with the count and value field given as they are (a hostile claim).
    TTiffFile& Raw(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t field) {
        return Put({tag, type, {field}, count});
    }
    TTiffFile& Short(std::uint16_t tag, std::uint32_t value) { return Tag(tag, kShort, {value}); }
    TTiffFile& Long(std::uint16_t tag, std::uint32_t value) { return Tag(tag, kLong, {value}); }
    // RATIONAL values as numerator, denominator pairs.
    TTiffFile& Rational(std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator) {
        return Tag(tag, kRational, {numerator, denominator});
    }

    // Width, height, samples of bits and photometric.
    TTiffFile& Image(std::uint32_t width, std::uint32_t height, std::uint32_t samples, std::uint32_t bits,
                     std::uint32_t photometric) {
        Long(256, width).Long(257, height).Short(277, samples).Short(262, photometric);
        return Tag(258, kShort, std::vector<std::uint32_t>(samples, bits));
    }

    // The blocks as strips (or tiles, with tileTags) with their offsets and byte counts.
    TTiffFile& Blocks(const std::vector<TiffBytes>& blocks, bool tileTags = false) {
        std::vector<std::uint32_t> offsets, counts;
        for (const TiffBytes& block : blocks) {
            offsets.push_back(Block(block));
            counts.push_back(static_cast<std::uint32_t>(block.size()));
        }
        Tag(tileTags ? 324 : 273, kLong, offsets);
        return Tag(tileTags ? 325 : 279, kLong, counts);
    }

    TiffBytes Data() const {
        TiffBytes out = bytes_;
        if (out.size() % 2) {
            out.push_back(0);
        }
        const auto directory = static_cast<std::uint32_t>(out.size());
        Set32(out, 4, directory);
        TiffBytes values;
        const std::uint32_t valuesAt = directory + 2 + 12 * static_cast<std::uint32_t>(entries_.size()) + 4;
        Put16(out, static_cast<std::uint32_t>(entries_.size()));
        for (const TEntry& e : entries_) {
            Put16(out, e.Tag);
            Put16(out, e.Type);
            if (e.RawCount) {
                Put32(out, *e.RawCount);
                Put32(out, e.Values[0]);
                continue;
            }
            const std::size_t size = e.Type == kShort ? 2 : e.Type == kLong ? 4 : e.Type == kRational ? 4 : 1;
            const std::uint32_t count =
                static_cast<std::uint32_t>(e.Type == kRational ? e.Values.size() / 2 : e.Values.size());
            Put32(out, count);
            TiffBytes field;
            for (const std::uint32_t v : e.Values) {
                size == 1 ? field.push_back(static_cast<std::uint8_t>(v)) : size == 2 ? Put16(field, v) : Put32(field, v);
            }
            if (field.size() <= 4) {
                field.resize(4, 0);
                out.insert(out.end(), field.begin(), field.end());
            } else {
                Put32(out, valuesAt + static_cast<std::uint32_t>(values.size()));
                values.insert(values.end(), field.begin(), field.end());
            }
        }
        Put32(out, 0);
        out.insert(out.end(), values.begin(), values.end());
        return out;
    }

    bool BigEndian() const { return bigEndian_; }
    // A 16-bit sample in the file's byte order.
    void PutSample16(TiffBytes& out, std::uint32_t value) const { Put16(out, value); }

private:
    struct TEntry {
        std::uint16_t Tag;
        std::uint16_t Type;
        std::vector<std::uint32_t> Values;
        std::optional<std::uint32_t> RawCount;
    };

    TTiffFile& Put(TEntry entry) {
        const auto same = std::find_if(entries_.begin(), entries_.end(), [&](const TEntry& e) { return e.Tag == entry.Tag; });
        if (same != entries_.end()) {
            *same = std::move(entry);
        } else {
            entries_.push_back(std::move(entry));
        }
        return *this;
    }

    void Put16(TiffBytes& out, std::uint32_t v) const {
        const std::uint8_t hi = static_cast<std::uint8_t>(v >> 8), lo = static_cast<std::uint8_t>(v);
        out.insert(out.end(), bigEndian_ ? std::initializer_list<std::uint8_t>{hi, lo} : std::initializer_list<std::uint8_t>{lo, hi});
    }
    void Put32(TiffBytes& out, std::uint32_t v) const {
        if (bigEndian_) {
            Put16(out, v >> 16);
            Put16(out, v & 0xFFFF);
        } else {
            Put16(out, v & 0xFFFF);
            Put16(out, v >> 16);
        }
    }
    void Set32(TiffBytes& out, std::size_t at, std::uint32_t v) const {
        TiffBytes field;
        Put32(field, v);
        std::copy(field.begin(), field.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    }

    bool bigEndian_;
    TiffBytes bytes_;
    std::vector<TEntry> entries_;
};

}  // namespace velmora::test
