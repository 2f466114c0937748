/*
 * Checks a run-length decoder in which the sign of the control byte separates runs from copies,
 * including the longest packet of both kinds and packets cut by either limit. The table goes
 * through the static Decode, and a second test covers Unpack and its pointer arguments.
 */
#include <gtest/gtest.h>

#include <vector>

#include "codecs/RlaRle.h"
#include "codecs/RunLengthCases.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RlaRleDecoder, RepeatsAndCopiesWithinBothLimits) {
    // A control byte below 0x80 repeats the next byte count + 1 times, so 0x02 gives 3 sevens.
    // From 0x80 up it is taken as a signed byte whose negation is the number of bytes to copy:
    // 0xFE is -2 and copies 2, 0x80 is -128 and copies 128.
    const test::TRunLengthCase cases[] = {
        {"a run of 3, then 2 copied", {0x02, 7, 0xFE, 1, 2}, 8, {7, 7, 7, 1, 2}},
        {"count 0 is one byte", {0x00, 9}, 8, {9}},
        {"the longest run, 128", {0x7F, 4}, 200, Bytes(128, 4)},
        {"the longest copy, 128", [] {
             Bytes packed{0x80};
             for (int i = 0; i < 128; ++i) packed.push_back(static_cast<std::uint8_t>(i));
             return packed;
         }(),
         200,
         [] {
             Bytes out;
             for (int i = 0; i < 128; ++i) out.push_back(static_cast<std::uint8_t>(i));
             return out;
         }()},
        {"a run past the row is cut", {0x05, 3}, 4, Bytes(4, 3)},
        {"a copy past the row is cut", {0xFC, 1, 2, 3, 4}, 2, {1, 2}},
        {"a copy past the data copies what is there", {0xFB, 1, 2}, 8, {1, 2}},
        {"a run without its value ends the data", {0x00, 5, 0x03}, 8, {5}},
    };
    test::ExpectRunLengthCases(cases, [](std::span<const std::uint8_t> packed, std::span<std::uint8_t> target) {
        return TRLADecoder::Decode(packed, target);
    });
}

TEST(RlaRleDecoder, UnpackLeavesTheCursors) {
    const Bytes packed{0x01, 6};
    Bytes target(3, 0x55);
    const std::uint8_t* source = packed.data();
    std::uint8_t* out = target.data();
    TRLADecoder decoder;
    decoder.Unpack(source, out, static_cast<std::int32_t>(packed.size()), static_cast<std::int32_t>(target.size()));
    EXPECT_EQ(source, packed.data());
    EXPECT_EQ(out, target.data());
    EXPECT_EQ(target, (Bytes{6, 6, 0x55}));
}

}  // namespace
}  // namespace velmora
