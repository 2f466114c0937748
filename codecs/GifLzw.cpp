#include "codecs/GifLzw.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "codecs/ShortCopy.h"

namespace velmora {

namespace {

constexpr unsigned kTableSize = 4096;
constexpr unsigned kMaxCodeWidth = 12;
constexpr unsigned kNoCode = 0xFFFF;
// An end code or a dropped code ends the extraction for the current input
// byte; the buffered bits wait for the next byte. Honouring that needs room
// for one more byte in the bit buffer, which hostile runs of such codes could
// otherwise use up.
constexpr std::size_t kRoomForAnotherByte = 64 - 8;

// Codes are read at a bit position straight from the source. `loaded`
// counts the bytes a byte-at-a-time bit buffer would hold by now: it
// decides, as that buffer would, when the input is used up.
class TCodeReader {
public:
    explicit TCodeReader(std::span<const std::uint8_t> source) : source_(source) {}

    // False once the input holds no whole code of this width any more.
    bool Next(unsigned width, unsigned& code) {
        const std::size_t end = bitPos_ + width;
        if (end > loaded_ * 8) {
            loaded_ = (end + 7) / 8;
            if (loaded_ > source_.size()) {
                return false;
            }
        }
        code = static_cast<unsigned>(Peek() & ((1u << width) - 1));
        bitPos_ = end;
        return true;
    }
    // After a code that produced nothing: the buffer takes one more byte
    // before reading on, unless it is nearly full. False when none is left.
    bool SkipToNextByte() {
        if (loaded_ * 8 - bitPos_ > kRoomForAnotherByte) {
            return true;
        }
        if (loaded_ == source_.size()) {
            return false;
        }
        ++loaded_;
        return true;
    }

private:
    // The 57 bits from the current position on, zeros past the input.
    std::uint64_t Peek() const {
        const std::size_t at = bitPos_ / 8;
        std::uint64_t word = 0;
        if (at + sizeof(word) <= source_.size()) {
            std::memcpy(&word, source_.subspan(at, sizeof(word)).data(), sizeof(word));
            if constexpr (std::endian::native == std::endian::big) {
                word = __builtin_bswap64(word);
            }
        } else {
            for (std::size_t k = at; k < source_.size(); ++k) {
                word |= std::uint64_t{source_[k]} << (8 * (k - at));
            }
        }
        return word >> (bitPos_ % 8);
    }

    std::span<const std::uint8_t> source_;
    std::size_t bitPos_ = 0;
    std::size_t loaded_ = 0;
};

// Every string in the table also stands in the output already: an entry is
// the previous code's string plus the first byte written after it. So an
// entry is kept as the place and length of that copy, and emitting a code is
// one forward copy from earlier output instead of a walk down a chain. The
// single-byte roots point into kRoots instead, so both kinds copy alike.
struct TStringTable {
    std::array<std::uint32_t, kTableSize> Offset;
    std::array<std::uint16_t, kTableSize> Length;
};

// Root code k stands for byte k mod 256 (code sizes above 8 wrap).
constexpr std::size_t kMaxRoots = std::size_t{1} << TGIFLZWDecoder::kMaxMinimumCodeSize;
constexpr auto kRoots = [] {
    std::array<std::uint8_t, kMaxRoots> roots{};
    for (std::size_t k = 0; k < roots.size(); ++k) {
        roots[k] = static_cast<std::uint8_t>(k);
    }
    return roots;
}();

// Copies count bytes from `from` to out[to...], cut at the end of out;
// `from` ends at or before `to`, or lies in another buffer.
void CopyString(const std::uint8_t* from, std::span<std::uint8_t> out, std::size_t to, std::size_t count) {
    count = std::min(count, out.size() - to);
    shortcopy::Copy(std::span<const std::uint8_t>(from, count), out.subspan(to, count));
}

}  // namespace

void TGIFLZWDecoder::Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                            std::int32_t unpackedSize) {
    if (packedSize <= 0 || unpackedSize <= 0) {
        return;
    }
    Decode({source, static_cast<std::size_t>(packedSize)}, {target, static_cast<std::size_t>(unpackedSize)});
}

std::size_t TGIFLZWDecoder::Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target) const {
    if (minimumCodeSize_ > kMaxMinimumCodeSize) {
        return 0;
    }
    // Table offsets are 32-bit; no frame comes near (65535 x 65535 stays below).
    target = target.first(std::min<std::size_t>(target.size(), std::numeric_limits<std::uint32_t>::max()));
    const unsigned clearCode = 1u << minimumCodeSize_;
    const unsigned endCode = clearCode + 1;
    const unsigned firstFreeCode = clearCode + 2;

    TStringTable table{};
    TCodeReader reader(source);
    unsigned width = minimumCodeSize_ + 1u;
    unsigned nextFree = firstFreeCode;
    unsigned previous = kNoCode;
    std::size_t previousAt = 0;  // where the previous code's string was written
    std::size_t previousLength = 0;
    std::size_t written = 0;
    unsigned code = 0;

    while (written < target.size() && reader.Next(width, code)) {
        if (code == clearCode) {
            width = minimumCodeSize_ + 1u;
            nextFree = firstFreeCode;
            previous = kNoCode;
            continue;
        }
        // A first code must be a single byte; one that is not has no
        // string yet and is treated like a code beyond the table.
        const bool unusable = code == endCode || code > nextFree || (previous == kNoCode && code > endCode);
        if (unusable) {
            if (!reader.SkipToNextByte()) {
                break;
            }
            continue;
        }
        const std::size_t room = target.size() - written;
        std::size_t length = 0;
        if (code != nextFree) {
            const bool root = code < clearCode;
            length = root ? 1 : table.Length[code];
            const std::uint8_t* from = root ? kRoots.data() + code : target.data() + table.Offset[code];
            CopyString(from, target, written, length);
        } else {
            // The code being defined: the previous string and its own first byte.
            length = previousLength + 1;
            CopyString(target.data() + previousAt, target, written, previousLength);
            if (room > previousLength) {
                target[written + previousLength] = target[previousAt];
            }
        }
        if (previous != kNoCode && nextFree < kTableSize) {
            table.Offset[nextFree] = static_cast<std::uint32_t>(previousAt);
            table.Length[nextFree] = static_cast<std::uint16_t>(previousLength + 1);
            if (nextFree == (1u << width) - 1 && width < kMaxCodeWidth) {
                ++width;
            }
            ++nextFree;
        }
        previous = code;
        previousAt = written;
        previousLength = length;
        written += std::min(length, room);
    }
    return written;
}

}  // namespace velmora
