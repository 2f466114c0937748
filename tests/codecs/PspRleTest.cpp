/*
 * Checks a run-length decoder whose control byte selects a literal or a run by its high bit, with
 * packets cut short by the end of the input or of the output. The table goes through the static
 * Decode, and a second test calls Unpack to see that the caller's pointers stay put.
 */
#include <gtest/gtest.h>

#include <vector>

#include "codecs/PspRle.h"
#include "codecs/RunLengthCases.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(PspRleDecoder, ExpandsLiteralsAndRunsWithinBothLimits) {
    // A control byte up to 127 copies that many bytes, and a larger one repeats the next byte
    // count - 128 times: 0x85 is 133, so it gives 5 nines.
    const test::TRunLengthCase cases[] = {
        {"a literal of 3, then a run of 2", {3, 1, 2, 0x90, 0x82, 7}, 8, {1, 2, 0x90, 7, 7}},
        {"count 0 copies nothing", {0, 0x85, 9}, 8, {9, 9, 9, 9, 9}},
        {"count 128 consumes its value and writes nothing", {0x80, 4, 1, 6}, 8, {6}},
        {"the longest run, 127", {0xFF, 2}, 200, Bytes(127, 2)},
        {"a run crossing the output end is cut", {1, 5, 0x85, 3}, 3, {5, 3, 3}},
        {"a literal crossing the output end is cut", {4, 1, 2, 3, 4}, 2, {1, 2}},
        {"a literal longer than the input copies what is there", {5, 1, 2}, 8, {1, 2}},
        {"a run without its value ends the data", {1, 8, 0x83}, 8, {8}},
    };
    test::ExpectRunLengthCases(cases, [](std::span<const std::uint8_t> packed, std::span<std::uint8_t> target) {
        return TPSPRLEDecoder::Decode(packed, target);
    });
}

TEST(PspRleDecoder, UnpackLeavesTheCursorsAndTheUnreachedBytes) {
    const Bytes packed{0x82, 8};
    Bytes target(4, 0x55);
    const std::uint8_t* source = packed.data();
    std::uint8_t* out = target.data();
    TPSPRLEDecoder().Unpack(source, out, 2, 4);
    EXPECT_EQ(source, packed.data());
    EXPECT_EQ(out, target.data());
    EXPECT_EQ(target, (Bytes{8, 8, 0x55, 0x55}));
}

}  // namespace
}  // namespace velmora
