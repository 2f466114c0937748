/*
 * Checks PCX run-length expansion through three entry points: the static Decode on whole data, a
 * row reader fed in small pieces, and Unpack with its pointer arguments. The first two share one
 * case table, so the reader has to give the same bytes as Decode. Their lambdas return the count
 * of bytes written, which decides how much of the target is compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codecs/PcxRle.h"
#include "codecs/RunLengthCases.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A byte of 0xC0 or more is a run byte, and its low six bits count the copies of the next byte:
// 0xC3 gives 3 nines. A single 0xC5 therefore has to be packed as 0xC1, 0xC5.
const test::TRunLengthCase kCases[] = {
    {"literals up to 191", {0, 1, 191}, 8, {0, 1, 191}},
    {"a run of 3, then a literal", {0xC3, 9, 4}, 8, {9, 9, 9, 4}},
    {"a run of one holds a value that looks like a run byte", {0xC1, 0xC5, 5}, 8, {0xC5, 5}},
    {"run byte 192 consumes its value and writes nothing", {0xC0, 7, 5}, 8, {5}},
    {"the longest run, 63", {0xFF, 2}, 99, Bytes(63, 2)},
    {"a run crossing the output end is cut", {1, 0xC5, 3, 4}, 3, {1, 3, 3}},
    {"a run byte without its value ends the data", {1, 0xC4}, 8, {1}},
    {"runs are not bound to rows", {0xC6, 1}, 6, Bytes(6, 1)},
};

TEST(PcxRleDecoder, ExpandsLiteralsAndRunsWithinBothLimits) {
    test::ExpectRunLengthCases(kCases, [](std::span<const std::uint8_t> packed, std::span<std::uint8_t> target) {
        return TPCXRLEDecoder::Decode(packed, target);
    });
}

// Data that arrives in pieces and is taken a row at a time must expand to
// the very bytes of the whole data at once, wherever pieces and rows split a
// run or its value.
TEST(PcxRleDecoder, PiecesAndRowsGiveTheBytesOfTheWholeData) {
    for (const std::size_t pieceSize : {1, 2, 3}) {
        for (const std::size_t rowSize : {1, 2, 5}) {
            SCOPED_TRACE("pieces of " + std::to_string(pieceSize) + ", rows of " + std::to_string(rowSize));
            test::ExpectRunLengthCases(kCases, [&](std::span<const std::uint8_t> packed, std::span<std::uint8_t> target) {
                TPCXRLERowReader reader(
                    [&](std::span<std::uint8_t> piece) {
                        // Once packed is used up this count is 0, which is how the reader learns
                        // that the data has ended.
                        const std::size_t count = std::min(piece.size(), packed.size());
                        std::copy_n(packed.begin(), count, piece.begin());
                        packed = packed.subspan(count);
                        return count;
                    },
                    pieceSize);
                std::size_t out = 0;
                while (out < target.size()) {
                    // The last row shrinks to what is left: a target of 8 in rows of 5 is taken as
                    // 5 and 3.
                    const auto row = target.subspan(out, std::min(rowSize, target.size() - out));
                    const std::size_t got = reader.Next(row);
                    out += got;
                    // A short row means the data ran out. Without the break, out would stop
                    // growing and the loop would never end.
                    if (got < row.size()) {
                        break;
                    }
                }
                return out;
            });
        }
    }
}

TEST(PcxRleDecoder, UnpackLeavesTheCursorsAndTheUnreachedBytes) {
    const Bytes packed{0xC2, 8};
    Bytes target(4, 0x55);
    const std::uint8_t* source = packed.data();
    std::uint8_t* out = target.data();
    TPCXRLEDecoder decoder;
    decoder.BeginUnpack();
    decoder.Unpack(source, out, static_cast<std::int32_t>(packed.size()), static_cast<std::int32_t>(target.size()));
    decoder.EndUnpack();
    EXPECT_EQ(source, packed.data());
    EXPECT_EQ(out, target.data());
    EXPECT_EQ(target, (Bytes{8, 8, 0x55, 0x55}));
}

}  // namespace
}  // namespace velmora
