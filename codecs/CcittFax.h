#pragma once
// One-dimensional CCITT fax data (modified Huffman run lengths of ITU-T T.4)
// into bilevel rows: 1 for black, most significant bit first, each row on a
// byte boundary ((width + 7) div 8 bytes), every row starting white.
//
// TCCITTFax3Decoder reads T.4 1-D data (TIFF compression 3): each row follows
// an EOL (eleven or more zeros and a one). TCCITTMHDecoder reads rows without
// EOLs that start on the next byte (compression 2) or the next 16-bit word of
// the strip (32771).
//
// Hostile data: runs are clipped to the row, row k always lands at
// k × row bytes, a damaged row ends at its bad code and the next row starts
// after the next EOL (T.4) or on the next byte/word (MH), so one bad line
// cannot shift the rows below it. Output never passes the unpacked size;
// nothing is raised.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codecs/Decoder.h"

namespace velmora {

class TCCITTDecoder : public TDecoder {
public:
    // T4Options bit 0: the data is two-dimensionally coded, which these
    // decoders do not read; readers refuse such strips before decoding.
    static constexpr std::uint32_t kTwoDimensionalCoding = 1;

    // Both decoders leave the cursors unchanged and never change the source.
    void Pack(const std::uint8_t*, std::uint8_t*, std::uint32_t, std::uint32_t& bytesStored) override {
        bytesStored = 0;
    }
    void Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                std::int32_t unpackedSize) override;

    // Decodes one strip into whole rows of target (which is cleared first);
    // answers the number of rows that received codes.
    virtual std::size_t Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target) const = 0;

    std::uint32_t FaxOptions() const { return faxOptions_; }
    std::size_t RowBytes() const { return (std::size_t{lineWidth_} + 7) / 8; }

    struct TNode {
        std::uint16_t Next[2] = {0, 0};  // 0: no code continues with this bit
        std::int16_t Value = -1;         // run length at a leaf, -1 inside
    };
    using TStateArray = std::vector<TNode>;

protected:
    TCCITTDecoder(std::uint32_t options, bool reverseBitOrder, bool alignRowsToWords, std::uint32_t lineWidth);

    std::uint32_t faxOptions_;
    bool reverseBitOrder_;
    bool alignRowsToWords_;
    std::uint32_t lineWidth_;
    TStateArray whiteCodeTree_;
    TStateArray blackCodeTree_;
};

class TCCITTFax3Decoder final : public TCCITTDecoder {
public:
    TCCITTFax3Decoder(std::uint32_t options, bool reverseBitOrder, bool alignRowsToWords, std::uint32_t lineWidth)
        : TCCITTDecoder(options, reverseBitOrder, alignRowsToWords, lineWidth) {}
    std::size_t Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target) const override;
};

class TCCITTMHDecoder final : public TCCITTDecoder {
public:
    TCCITTMHDecoder(std::uint32_t options, bool reverseBitOrder, bool alignRowsToWords, std::uint32_t lineWidth)
        : TCCITTDecoder(options, reverseBitOrder, alignRowsToWords, lineWidth) {}
    std::size_t Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target) const override;
};

}  // namespace velmora
