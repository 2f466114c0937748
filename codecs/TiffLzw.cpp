#include "codecs/TiffLzw.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "codecs/ShortCopy.h"

namespace velmora {

namespace {

constexpr unsigned kTableSize = 4096;
constexpr unsigned kClearCode = 256;
constexpr unsigned kEndCode = 257;
constexpr unsigned kFirstFreeCode = 258;
constexpr unsigned kMinWidth = 9;
constexpr unsigned kMaxWidth = 12;

// Codes most significant bit first, read from a 64-bit window: one load per
// code where eight bytes remain, byte by byte near the end.
class TCodeReader {
public:
    explicit TCodeReader(std::span<const std::uint8_t> source) : source_(source), bits_(8 * std::uint64_t{source.size()}) {}

    // False once fewer than width bits are left.
    bool Next(unsigned width, unsigned& code) {
        const auto at = static_cast<std::size_t>(position_ >> 3);
        std::uint64_t window = 0;
        if (position_ + 64 <= bits_) [[likely]] {
            std::memcpy(&window, source_.data() + at, 8);
            if constexpr (std::endian::native == std::endian::little) {
                window = __builtin_bswap64(window);
            }
        } else {
            if (position_ + width > bits_) {
                return false;
            }
            for (std::size_t i = 0; i < 8; ++i) {
                window = (window << 8) | (at + i < source_.size() ? source_[at + i] : 0u);
            }
        }
        code = static_cast<unsigned>((window << (position_ & 7)) >> (64 - width));
        position_ += width;
        return true;
    }

private:
    std::span<const std::uint8_t> source_;
    std::uint64_t bits_;
    std::uint64_t position_ = 0;
};

// A string of the table, as where it already stands in the output.
// Positions are 32 bits wide where the output allows: a smaller table.
template <typename Position>
struct TEntry {
    Position Start;
    Position Length;
};

template <typename Position>
std::size_t DecodeWith(std::span<const std::uint8_t> source, std::span<std::uint8_t> target);

}  // namespace

void TTIFFLZWDecoder::Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                             std::int32_t unpackedSize) {
    if (packedSize <= 0 || unpackedSize <= 0) {
        return;
    }
    Decode({source, static_cast<std::size_t>(packedSize)}, {target, static_cast<std::size_t>(unpackedSize)});
}

std::size_t TTIFFLZWDecoder::Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target) {
    return target.size() <= UINT32_MAX ? DecodeWith<std::uint32_t>(source, target)
                                       : DecodeWith<std::size_t>(source, target);
}

namespace {

template <typename Position>
std::size_t DecodeWith(std::span<const std::uint8_t> source, std::span<std::uint8_t> target) {
    using Entry = TEntry<Position>;
    // Every code's string is a copy of output written before: a string added
    // to the table is the previous string followed by the first byte of the
    // one after it, which lies right behind it. Entries from 258 up to the
    // next free code are always set since the last clear, so the table
    // needs no initial content.
    std::array<Entry, kTableSize> table;
    TCodeReader reader(source);
    unsigned width = kMinWidth;
    unsigned freeCode = kFirstFreeCode;
    bool previous = false;  // a string was written since the last clear
    Entry last{0, 0};      // the string written last
    Position written = 0;
    const auto room = static_cast<Position>(target.size());
    unsigned code = 0;

    while (written < room && reader.Next(width, code)) {
        if (code == kEndCode) {
            break;
        }
        if (code == kClearCode) {
            width = kMinWidth;
            freeCode = kFirstFreeCode;
            previous = false;
            continue;
        }
        if (code > freeCode || (!previous && code > 255)) {
            continue;  // dropped
        }
        if (!previous) {
            target[written] = static_cast<std::uint8_t>(code);
            last = {written++, 1};
            previous = true;
            continue;
        }
        // The entry being defined now: its last byte is the first one
        // written for this code, so a code naming it copies with overlap.
        const Entry added{last.Start, static_cast<Position>(last.Length + 1)};
        if (freeCode < kTableSize) {
            table[freeCode] = added;
            ++freeCode;
            if (freeCode == (1u << width) - 1 && width < kMaxWidth) {
                ++width;
            }
            if (code == freeCode - 1) {
                const Position count = std::min<Position>(added.Length, room - written);
                const Position plain = std::min(last.Length, count);
                shortcopy::Copy(target.subspan(last.Start, plain), target.subspan(written, plain));
                if (count > plain) {
                    target[written + plain] = target[last.Start];
                }
                last = {written, added.Length};
                written += count;
                continue;
            }
        }
        if (code < 256) {
            target[written] = static_cast<std::uint8_t>(code);
            last = {written++, 1};
            continue;
        }
        const Entry entry = table[code];
        const Position count = std::min<Position>(entry.Length, room - written);
        shortcopy::Copy(target.subspan(entry.Start, count), target.subspan(written, count));
        last = {written, entry.Length};
        written += count;
    }
    return written;
}

}  // namespace

}  // namespace velmora
