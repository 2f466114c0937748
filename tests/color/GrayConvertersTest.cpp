/*
 * Checks rows with a single grey or index sample per pixel, at depths from 1 to 16 bits, against
 * expected target bytes. The cases cover packed pixels below a byte, grey with a dropped alpha,
 * and 16-bit indices. Each case runs through its own engine, and targets are often prefilled so
 * that bits outside the written pixels are compared too. Several cases pass a column mask, which
 * limits the columns that are written and also decides when the source advances.
 */
#include <gtest/gtest.h>

#include "EngineHelpers.h"

namespace velmora {
namespace {

using test::TBytes;
using test::TRowCase;
using test::Words;
using M = ColorModel;
using O = ConvertOption;

class GrayRows : public ::testing::TestWithParam<TRowCase> {};

TEST_P(GrayRows, ConvertAsExpected) { EXPECT_EQ(test::Run(GetParam()), GetParam().Expected); }

const TConvertOptions kNone{};
const TConvertOptions kSwap{O::ByteSwap};

// Values are rescaled by the ratio of the two maxima and truncated. For a nibble that means
// dividing by 17: 34 gives 2 and 33 gives 1. Three-bit samples widen as v * 255 / 7, so 1 gives
// 36. The highest mask bit is column 0, and only set columns consume a source pixel: with mask
// 0x55 the source pixels 1, 2, 3, 0 of 0x6C land in columns 1, 3, 5 and 7. In the five-bit target
// 31 and 0 fill ten bits, and the last six keep their ones, which gives 0xF8, 0x3F.
INSTANTIATE_TEST_SUITE_P(
    Packed, GrayRows,
    ::testing::Values(
        // Pixels 1, 0, 1 spread to bytes.
        TRowCase{"OneBitToByte", M::Indexed, 1, M::Indexed, 8, kNone, kNone, {{0xA0}}, TBytes(3), 3, {255, 0, 255}},
        // Only 255 reaches 1; the five pixels after the row keep their bits.
        TRowCase{"ByteToOneBit", M::Gray, 8, M::Gray, 1, kNone, kNone, {{255, 254, 0}}, {0xFF}, 3, {0x9F}},
        TRowCase{"TwoBitToByte", M::Gray, 2, M::Gray, 8, kNone, kNone, {{0x1B}}, TBytes(4), 4, {0, 85, 170, 255}},
        TRowCase{"ByteToNibbleTruncates", M::Indexed, 8, M::Indexed, 4, kNone, kNone, {{255, 34, 33, 16}},
                 TBytes(2), 4, {0xF2, 0x10}},
        // Whole bytes are copied, the spare low half of the last one included.
        TRowCase{"SameDepthCopy", M::Indexed, 4, M::Indexed, 4, kNone, kNone, {{0x12, 0x34}}, {0xAB, 0xCD, 0xEF}, 3,
                 {0x12, 0x34, 0xEF}},
        TRowCase{"MaskedNibbleKeepsNeighbours", M::Gray, 4, M::Gray, 4, kNone, kNone, {{0xA0}},
                 {0x12, 0x34, 0x56, 0x78}, 8, {0xA2, 0x34, 0x56, 0x78}, 0x80},
        TRowCase{"MaskedTwoBitOddColumns", M::Indexed, 2, M::Indexed, 2, kNone, kNone, {{0x6C}}, {0x00, 0xFF}, 8,
                 {0x12, 0xFC}, 0x55},
        // Depths that do not divide 8 read and write one bit stream.
        TRowCase{"ThreeBitStream", M::Gray, 3, M::Gray, 8, kNone, kNone, {{0x29, 0xCA}}, TBytes(5), 5,
                 {36, 72, 109, 145, 182}},
        TRowCase{"TwelveBitStream", M::Gray, 12, M::Gray, 8, kNone, kNone, {{0xAB, 0xC1, 0x23}}, TBytes(2), 2,
                 {171, 18}},
        TRowCase{"FiveBitTargetStraddles", M::Gray, 8, M::Gray, 5, kNone, kNone, {{255, 0}}, {0xFF, 0xFF}, 2,
                 {0xF8, 0x3F}}),
    test::TCaseName{});

// Words shrink by a truncating division by 257 and bytes grow by a multiplication by 257, as 128
// to 32896. Alpha is stepped over, not blended: from 10, 99, 20, 98 only 10 and 20 remain. Without
// the swap option, words of equal depth pass through byte for byte. A 12-bit source has no route
// to a 16-bit target, so the prefilled 9s stay.
INSTANTIATE_TEST_SUITE_P(
    Wide, GrayRows,
    ::testing::Values(
        TRowCase{"GrayAlphaDropsAlpha", M::GrayAlpha, 8, M::Gray, 8, kNone, kNone, {{10, 99, 20, 98}}, TBytes(2), 2,
                 {10, 20}},
        TRowCase{"SwappedWordToByte", M::Gray, 16, M::Gray, 8, kSwap, kNone, {{0x12, 0x34}}, TBytes(1), 1, {0x12}},
        TRowCase{"WordToByteTruncates", M::Gray, 16, M::Gray, 8, kNone, kNone, {Words({0xFF00, 0x0101, 0x0100})},
                 TBytes(3), 3, {254, 1, 0}},
        TRowCase{"ByteToWord", M::Gray, 8, M::Gray, 16, kNone, kNone, {{1, 128, 255}}, TBytes(6), 3,
                 Words({257, 32896, 65535})},
        TRowCase{"WordToWordSwapped", M::Gray, 16, M::Gray, 16, kSwap, kNone, {{0x12, 0x34, 0x56, 0x78}}, TBytes(4),
                 2, {0x34, 0x12, 0x78, 0x56}},
        TRowCase{"WordToWordKept", M::Gray, 16, M::Gray, 16, kNone, kNone, {{0x12, 0x34}}, TBytes(2), 1,
                 {0x12, 0x34}},
        TRowCase{"GrayAlphaWordsToBytes", M::GrayAlpha, 16, M::Gray, 8, kNone, kNone,
                 {Words({0xFF00, 0x1234, 0x0101, 0xFFFF})}, TBytes(2), 2, {254, 1}},
        TRowCase{"GrayAlphaBytesToWords", M::GrayAlpha, 8, M::Indexed, 16, kNone, kNone, {{1, 99, 2, 98}}, TBytes(4),
                 2, Words({257, 514})},
        TRowCase{"TwelveBitWideWritesNothing", M::Gray, 12, M::Gray, 16, kNone, kNone, {{1, 2, 3, 4}}, {9, 9}, 1,
                 {9, 9}}),
    test::TCaseName{});

// Indices are rescaled like grey levels: 0x8888 / 0x1111 gives nibble 8, and a two-bit 1 becomes
// 0xFFFF / 3 = 0x5555. Mask 0x40 selects column 1 alone. The first source pixel goes there,
// because column 0 consumes none, so one source word is enough for the three columns of
// SwappedMasked.
INSTANTIATE_TEST_SUITE_P(
    WordIndex, GrayRows,
    ::testing::Values(
        TRowCase{"Copied", M::Indexed, 16, M::Indexed, 16, kNone, kNone, {{1, 2, 3, 4}}, TBytes(4), 2, {1, 2, 3, 4}},
        TRowCase{"Swapped", M::Indexed, 16, M::Indexed, 16, kSwap, kNone, {{1, 2, 3, 4}}, TBytes(4), 2, {2, 1, 4, 3}},
        TRowCase{"SwappedMasked", M::Indexed, 16, M::Indexed, 16, kSwap, kNone, {{1, 2}}, TBytes(6, 0xEE), 3,
                 {0xEE, 0xEE, 2, 1, 0xEE, 0xEE}, 0x40},
        // Pixels 0 and 1 share the first byte, pixel 2 takes the high half of the second.
        TRowCase{"WordsToNibbles", M::Indexed, 16, M::Indexed, 4, kNone, kNone, {Words({0xFFFF, 0x1111, 0x8888})},
                 {0xAB, 0xCD}, 3, {0xF1, 0x8D}},
        TRowCase{"SwappedWordToByte", M::Indexed, 16, M::Indexed, 8, kSwap, kNone, {{0x12, 0x34}}, TBytes(1), 1,
                 {0x12}},
        TRowCase{"MaskedWordToBit", M::Indexed, 16, M::Indexed, 1, kNone, kNone, {Words({0xFFFF})}, {0x00}, 2,
                 {0x40}, 0x40},
        // Indices 3 and 1 of two bits: both bytes of the word are equal.
        TRowCase{"TwoBitToWords", M::Indexed, 2, M::Indexed, 16, kNone, kNone, {{0xD0}}, TBytes(4), 2,
                 {0xFF, 0xFF, 0x55, 0x55}},
        TRowCase{"MaskedNibbleToWord", M::Indexed, 4, M::Indexed, 16, kNone, kNone, {{0xF0}}, {1, 2, 3, 4}, 2,
                 {1, 2, 0xFF, 0xFF}, 0x40}),
    test::TCaseName{});

}  // namespace
}  // namespace velmora
