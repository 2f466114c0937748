#pragma once
// A small GIF LZW encoder for building test data: explicit code sequences
// (for the corner cases) and whole images.

#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

namespace velmora::test {

// Packs codes least significant bit first, each at the width a GIF decoder
// reads it with: it counts the table entries a decoder adds (one per code
// after the first, none once 4096 exist) and widens after entry 2^width - 1.
class TGifCodeWriter {
public:
    explicit TGifCodeWriter(unsigned minimumCodeSize) : minimumCodeSize_(minimumCodeSize) { Reset(); }

    unsigned ClearCode() const { return 1u << minimumCodeSize_; }
    unsigned EndCode() const { return ClearCode() + 1; }
    unsigned Width() const { return width_; }

    // Marks a code the decoder is expected to drop: it is written at the
    // current width but adds no table entry.
    static constexpr unsigned kDropped = 0x10000;

    TGifCodeWriter& Put(unsigned code) {
        const bool dropped = (code & kDropped) != 0;
        code &= ~kDropped;
        for (unsigned bit = 0; bit < width_; ++bit) {
            if (bitCount_ % 8 == 0) {
                bytes_.push_back(0);
            }
            bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (((code >> bit) & 1u) << (bitCount_ % 8)));
            ++bitCount_;
        }
        if (dropped) {
        } else if (code == ClearCode()) {
            Reset();
        } else if (code == EndCode()) {
        } else if (!hasPrevious_) {
            hasPrevious_ = true;
        } else if (nextFree_ < 4096) {
            if (nextFree_ == (1u << width_) - 1 && width_ < 12) {
                ++width_;
            }
            ++nextFree_;
        }
        return *this;
    }
    TGifCodeWriter& Put(std::initializer_list<unsigned> codes) {
        for (unsigned code : codes) {
            Put(code);
        }
        return *this;
    }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
    void Reset() {
        width_ = minimumCodeSize_ + 1;
        nextFree_ = ClearCode() + 2;
        hasPrevious_ = false;
    }

    unsigned minimumCodeSize_;
    unsigned width_ = 0;
    unsigned nextFree_ = 0;
    bool hasPrevious_ = false;
    std::vector<std::uint8_t> bytes_;
    std::size_t bitCount_ = 0;
};

enum class TFullTable { Clear, Keep };

struct TGifEncodeOptions {
    TFullTable WhenFull = TFullTable::Clear;
    bool EndCode = true;
};

// Greedy LZW over pixels (each below 2^minimumCodeSize): a clear code first,
// then the longest known strings; a full table is cleared or kept as asked.
inline std::vector<std::uint8_t> EncodeGifLzw(std::span<const std::uint8_t> pixels, unsigned minimumCodeSize,
                                              TGifEncodeOptions options = {}) {
    TGifCodeWriter writer(minimumCodeSize);
    const unsigned firstFree = writer.ClearCode() + 2;
    std::map<std::pair<unsigned, std::uint8_t>, unsigned> table;
    unsigned nextCode = firstFree;
    writer.Put(writer.ClearCode());
    if (!pixels.empty()) {
        unsigned current = pixels[0];
        for (std::size_t i = 1; i < pixels.size(); ++i) {
            const auto key = std::make_pair(current, pixels[i]);
            if (const auto found = table.find(key); found != table.end()) {
                current = found->second;
                continue;
            }
            writer.Put(current);
            if (nextCode < 4096) {
                table[key] = nextCode++;
            } else if (options.WhenFull == TFullTable::Clear) {
                writer.Put(writer.ClearCode());
                table.clear();
                nextCode = firstFree;
            }
            current = pixels[i];
        }
        writer.Put(current);
    }
    if (options.EndCode) {
        writer.Put(writer.EndCode());
    }
    return writer.Bytes();
}

}  // namespace velmora::test
