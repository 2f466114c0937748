/*
 * Turns strips of run-length fax codes into rows of bits. The constructor builds one code tree for
 * white and one for black, and both Decode methods only read them. Each Decode clears the target,
 * then has DecodeLine fill one row at a time: ReadRun adds up codes, ReadCode walks the tree bit
 * by bit, and PaintBlack sets the black pixels. All of them advance one shared bit reader, so how
 * a row ends decides where the next begins. The T.4 decoder looks for the next EOL, the MH decoder
 * rounds the position up.
 */
#include "codecs/CcittFax.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "codecs/CcittCodes.h"

namespace velmora {

namespace {

// The shortest EOL: eleven zeros, then the one. Fill bits only add zeros.
constexpr std::size_t kEolZeros = 11;
// Make-up codes may follow each other without end in hostile data.
constexpr std::uint32_t kRunLimit = 1u << 30;

// Mirrors each byte so data stored low bit first can be read high bit first: 0x06 (00000110)
// becomes 0x60 (01100000). The table is computed at compile time.
constexpr std::array<std::uint8_t, 256> MakeBitReversal() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned r = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            r |= ((v >> bit) & 1u) << (7 - bit);
        }
        table[v] = static_cast<std::uint8_t>(r);
    }
    return table;
}
constexpr std::array<std::uint8_t, 256> kBitReversal = MakeBitReversal();

// Reads the strip most significant bit first; the strip ends when no bits
// remain, so a code that ends on the last bit still counts.
class TBitReader {
public:
    TBitReader(std::span<const std::uint8_t> data, bool reversed) : data_(data), reversed_(reversed) {}

    bool AtEnd() const { return pos_ >= data_.size() * 8; }
    unsigned Bit() {
        const unsigned bit = PeekBit();
        ++pos_;
        return bit;
    }
    // Consumes the zeros in front of the reader; answers how many there were.
    std::size_t SkipZeros() {
        const std::size_t start = pos_;
        while (!AtEnd() && PeekBit() == 0) {
            ++pos_;
        }
        return pos_ - start;
    }
    // Counts on a copy, so this reader stays put and an ordinary code that starts with zeros can
    // still be read from its first bit.
    std::size_t ZerosAhead() const {
        TBitReader probe = *this;
        return probe.SkipZeros();
    }
    // Moves on to the next multiple of unitBits from the strip start.
    void Align(std::size_t unitBits) { pos_ = std::min((pos_ + unitBits - 1) / unitBits * unitBits, data_.size() * 8); }

private:
    // There is no bounds check here: pos_ must lie inside the data, so callers test AtEnd before
    // they take a bit.
    unsigned PeekBit() const {
        std::uint8_t byte = data_[pos_ / 8];
        if (reversed_) {
            byte = kBitReversal[byte];
        }
        return (byte >> (7 - pos_ % 8)) & 1u;
    }

    std::span<const std::uint8_t> data_;
    bool reversed_;
    std::size_t pos_ = 0;
};

enum class TCodeKind { Terminating, MakeUp, EndOfLine, Invalid, EndOfData };

struct TCode {
    TCodeKind Kind;
    std::uint32_t Run = 0;
};

// Adds one code as a path from the root, with the run length at its leaf. In an empty tree, bits
// "01" with run 3 make node 1 under the root's 0, node 2 under node 1's 1, and store 3 in node 2.
// Links are indices because emplace_back may move the nodes, and 0 can mean "no link" because the
// root is nobody's child.
void AddCode(TCCITTDecoder::TStateArray& tree, const ccitt::TRunCode& code) {
    std::size_t node = 0;
    for (const char* bit = code.Bits; *bit != '\0'; ++bit) {
        const int b = *bit == '1' ? 1 : 0;
        // A value on the way down means an earlier code is a prefix of this one; the walk in
        // ReadCode would stop there and never reach the new leaf.
        if (tree[node].Value >= 0) {
            throw std::logic_error("fax code table is not prefix-free");
        }
        if (tree[node].Next[b] == 0) {
            tree[node].Next[b] = static_cast<std::uint16_t>(tree.size());
            tree.emplace_back();
        }
        node = tree[node].Next[b];
    }
    // Catches the other two clashes: the same code entered twice, and a code that is a prefix of a
    // longer one entered before.
    if (tree[node].Value >= 0 || tree[node].Next[0] != 0 || tree[node].Next[1] != 0) {
        throw std::logic_error("fax code table is not prefix-free");
    }
    tree[node].Value = static_cast<std::int16_t>(code.Run);
}

// Starts with the bare root. The shared make-up codes go into either colour's tree, so ReadCode
// needs just one tree at a time.
TCCITTDecoder::TStateArray BuildCodeTree(std::span<const ccitt::TRunCode> codes) {
    TCCITTDecoder::TStateArray tree(1);
    for (const auto& code : codes) {
        AddCode(tree, code);
    }
    for (const auto& code : ccitt::ExtendedMakeUpCodes()) {
        AddCode(tree, code);
    }
    return tree;
}

// One code: an EOL is told by its zeros (no run code has more than seven
// leading zeros), anything else by walking the tree.
TCode ReadCode(TBitReader& bits, const TCCITTDecoder::TStateArray& tree) {
    if (bits.ZerosAhead() >= kEolZeros) {
        bits.SkipZeros();
        // Zeros that run to the end of the data are padding without a closing one, not an EOL.
        if (bits.AtEnd()) {
            return {TCodeKind::EndOfData};
        }
        bits.Bit();
        return {TCodeKind::EndOfLine};
    }
    std::size_t node = 0;
    for (;;) {
        if (bits.AtEnd()) {
            return {TCodeKind::EndOfData};
        }
        node = tree[node].Next[bits.Bit()];
        if (node == 0) {
            return {TCodeKind::Invalid};
        }
        const std::int16_t value = tree[node].Value;
        if (value >= 0) {
            // Lengths below 64 finish a run; 64 and above are make-up codes, after which ReadRun
            // expects more.
            return {value < 64 ? TCodeKind::Terminating : TCodeKind::MakeUp, static_cast<std::uint32_t>(value)};
        }
    }
}

// A run: make-up codes and their terminating code. Anything else ends the
// run; the make-up lengths read so far still count.
TCode ReadRun(TBitReader& bits, const TCCITTDecoder::TStateArray& tree) {
    std::uint32_t run = 0;
    for (;;) {
        const TCode code = ReadCode(bits, tree);
        // Make-up 128 followed by terminating 10 gives 140. Capping at every step keeps the sum
        // from wrapping: at most 2^30 plus one 16-bit value fits in 32 bits. Codes that are not
        // runs carry length 0 and add nothing.
        run = std::min(run + code.Run, kRunLimit);
        if (code.Kind != TCodeKind::MakeUp) {
            return {code.Kind, run};
        }
    }
}

// Sets single bits up to a byte boundary, then whole bytes, then the remaining bits. Start 6 and
// count 12 give 0x03, 0xFF and 0xC0 in three bytes. Bits are only ever set, so the row must be
// cleared beforehand, and start + count must stay within it.
void PaintBlack(std::span<std::uint8_t> row, std::size_t start, std::size_t count) {
    std::size_t x = start;
    const std::size_t end = start + count;
    while (x < end && x % 8 != 0) {
        row[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
        ++x;
    }
    const std::size_t wholeBytes = (end - x) / 8;
    std::fill_n(row.begin() + static_cast<std::ptrdiff_t>(x / 8), wholeBytes, std::uint8_t{0xFF});
    x += wholeBytes * 8;
    while (x < end) {
        row[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
        ++x;
    }
}

// Complete means the width was reached and a following EOL is still unread; EndOfLine means the
// EOL came early and is already consumed.
enum class TLineEnd { Complete, EndOfLine, Invalid, EndOfData };

// Decodes one row's runs, white first, clipped to the row.
TLineEnd DecodeLine(TBitReader& bits, const TCCITTDecoder::TStateArray& white,
                    const TCCITTDecoder::TStateArray& black, std::span<std::uint8_t> row, std::size_t width) {
    std::size_t x = 0;
    bool painting = false;
    while (x < width) {
        const TCode run = ReadRun(bits, painting ? black : white);
        // At x = 90 in a row of 100, a run of 20 is cut to 10 and the row is complete. The part is
        // painted before the kind is looked at, so make-up lengths read ahead of a bad code still
        // show.
        const std::size_t n = std::min<std::size_t>(run.Run, width - x);
        if (painting) {
            PaintBlack(row, x, n);
        }
        x += n;
        switch (run.Kind) {
            case TCodeKind::EndOfLine: return TLineEnd::EndOfLine;
            case TCodeKind::Invalid: return TLineEnd::Invalid;
            case TCodeKind::EndOfData: return TLineEnd::EndOfData;
            default: break;
        }
        // The colour changes even after a run of length 0, which is how a row that begins with
        // black is coded.
        painting = !painting;
    }
    return TLineEnd::Complete;
}

// Reads past the next EOL, skipping whatever comes before it; false when the
// data ends first.
bool SyncToEndOfLine(TBitReader& bits) {
    // Zeros are counted across whatever is skipped, and a one after fewer than eleven starts the
    // count again.
    std::size_t zeros = 0;
    while (!bits.AtEnd()) {
        if (bits.Bit() == 0) {
            ++zeros;
        } else if (zeros >= kEolZeros) {
            return true;
        } else {
            zeros = 0;
        }
    }
    return false;
}

// EOLs that directly follow (a return-to-control sequence, empty rows) make
// no rows of their own.
void SkipFurtherEndOfLines(TBitReader& bits) {
    while (bits.ZerosAhead() >= kEolZeros) {
        bits.SkipZeros();
        if (bits.AtEnd()) {
            return;
        }
        bits.Bit();
    }
}

std::span<std::uint8_t> Row(std::span<std::uint8_t> target, std::size_t rowBytes, std::size_t index) {
    return target.subspan(index * rowBytes, rowBytes);
}

}  // namespace

TCCITTDecoder::TCCITTDecoder(std::uint32_t options, bool reverseBitOrder, bool alignRowsToWords,
                             std::uint32_t lineWidth)
    : faxOptions_(options),
      reverseBitOrder_(reverseBitOrder),
      alignRowsToWords_(alignRowsToWords),
      lineWidth_(lineWidth),
      whiteCodeTree_(BuildCodeTree(ccitt::WhiteCodes())),
      blackCodeTree_(BuildCodeTree(ccitt::BlackCodes())) {}

// A negative packedSize counts as empty input, so the target is still cleared.
void TCCITTDecoder::Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                           std::int32_t unpackedSize) {
    if (unpackedSize <= 0) {
        return;
    }
    Decode({source, static_cast<std::size_t>(std::max(packedSize, 0))},
           {target, static_cast<std::size_t>(unpackedSize)});
}

std::size_t TCCITTFax3Decoder::Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target) const {
    // White is 0, so clearing gives PaintBlack its blank rows and leaves rows the data never
    // reaches white.
    std::fill(target.begin(), target.end(), std::uint8_t{0});
    const std::size_t rowBytes = RowBytes();
    if (rowBytes == 0) {
        return 0;
    }
    const std::size_t rows = target.size() / rowBytes;
    TBitReader bits(source, reverseBitOrder_);
    bool afterEndOfLine = false;
    std::size_t row = 0;
    while (row < rows) {
        // When the last row was ended by an EOL, that EOL is already consumed; searching again
        // would throw away the whole next row.
        if (!afterEndOfLine && !SyncToEndOfLine(bits)) {
            break;
        }
        SkipFurtherEndOfLines(bits);
        if (bits.AtEnd()) {
            break;
        }
        const TLineEnd end = DecodeLine(bits, whiteCodeTree_, blackCodeTree_, Row(target, rowBytes, row), lineWidth_);
        ++row;
        if (end == TLineEnd::EndOfData) {
            break;
        }
        afterEndOfLine = end == TLineEnd::EndOfLine;
    }
    return row;
}

std::size_t TCCITTMHDecoder::Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target) const {
    std::fill(target.begin(), target.end(), std::uint8_t{0});
    const std::size_t rowBytes = RowBytes();
    if (rowBytes == 0) {
        return 0;
    }
    const std::size_t rows = target.size() / rowBytes;
    const std::size_t alignment = alignRowsToWords_ ? 16 : 8;
    TBitReader bits(source, reverseBitOrder_);
    std::size_t row = 0;
    while (row < rows && !bits.AtEnd()) {
        const TLineEnd end = DecodeLine(bits, whiteCodeTree_, blackCodeTree_, Row(target, rowBytes, row), lineWidth_);
        ++row;
        if (end == TLineEnd::EndOfData) {
            break;
        }
        // Skips the padding after a row, counted from the strip start: a row ending at bit 21
        // continues at bit 24 for bytes or 32 for words.
        bits.Align(alignment);
    }
    return row;
}

}  // namespace velmora
