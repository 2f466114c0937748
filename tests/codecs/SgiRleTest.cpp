/*
 * Checks an SGI run-length decoder for samples of one and two bytes. The width given to the
 * constructor sets the sample size, and both the answer of Decode and the room passed to Unpack
 * count samples, not bytes. ExpectDecodes therefore scales by SampleBytes before it compares the
 * written part and the guard band behind the room.
 */
#include <gtest/gtest.h>

#include <vector>

#include "codecs/SgiRle.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct TRleCase {
    const char* What;
    Bytes Packed;
    std::size_t Samples;  // room in the target
    Bytes Expected;       // what is written, in bytes
};

// Decodes into a target with a guard band behind it, which must stay untouched.
void ExpectDecodes(std::uint8_t widthBits, const TRleCase& c) {
    const TSGIRLEDecoder decoder(widthBits);
    const std::size_t room = c.Samples * decoder.SampleBytes();
    Bytes buffer(room + 4, 0xEE);
    const std::size_t written = decoder.Decode(c.Packed, std::span<std::uint8_t>(buffer).first(room));
    // With 16-bit samples, 4 samples written mean that 8 bytes are compared.
    const auto end = buffer.begin() + static_cast<std::ptrdiff_t>(written * decoder.SampleBytes());
    EXPECT_EQ(Bytes(buffer.begin(), end), c.Expected) << c.What;
    EXPECT_EQ(Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(room), buffer.end()), Bytes(4, 0xEE)) << c.What;
}

TEST(SgiRleDecoder, ByteSamplesCopyRepeatAndStopWithinBothLimits) {
    // The low seven bits of a control are the count. With the high bit set that many samples are
    // copied, with it clear the next sample is repeated, and a count of 0 ends the row: 0x83
    // copies 3 and 0x02 writes 9 twice.
    const TRleCase cases[] = {
        {"copy 3, repeat 2, end", {0x83, 1, 2, 3, 0x02, 9, 0x00}, 8, {1, 2, 3, 9, 9}},
        {"a count of 0 ends the row even with a copy flag", {0x81, 4, 0x80, 0x82, 5, 6}, 8, {4}},
        {"data after the end marker is not read", {0x01, 7, 0x00, 0x03, 8}, 8, {7}},
        {"a repeat past the row is cut", {0x7F, 3}, 5, Bytes(5, 3)},
        {"a copy past the row is cut", {0x84, 1, 2, 3, 4}, 2, {1, 2}},
        {"a copy past the data copies what is there", {0x85, 1, 2}, 8, {1, 2}},
        {"a repeat without its value writes nothing", {0x81, 6, 0x05}, 8, {6}},
        {"no end marker: the data's end ends the row", {0x02, 1, 0x81, 2}, 8, {1, 1, 2}},
    };
    for (const TRleCase& c : cases) {
        ExpectDecodes(8, c);
    }
}

TEST(SgiRleDecoder, WordSamplesUseBigEndianControlWordsAndKeepSamplesAsStored) {
    // The low byte of the control word does the work of the byte-sized control, so 0x00, 0x82
    // copies 2 samples, which are 4 bytes.
    const TRleCase cases[] = {
        {"copy 2 words, repeat one twice, end",
         {0x00, 0x82, 0x12, 0x34, 0x56, 0x78, 0x00, 0x02, 0xAB, 0xCD, 0x00, 0x00},
         8,
         {0x12, 0x34, 0x56, 0x78, 0xAB, 0xCD, 0xAB, 0xCD}},
        {"the control's high byte plays no part", {0x7F, 0x01, 0x00, 0x09, 0xFF, 0x00}, 8, {0x00, 0x09}},
        {"a repeat past the row is cut", {0x00, 0x7F, 0x01, 0x02}, 3, {1, 2, 1, 2, 1, 2}},
        {"a copy past the data stops at the last whole word", {0x00, 0x83, 0x01, 0x02, 0x03}, 8, {1, 2}},
        {"an odd trailing byte is not a control", {0x00, 0x01, 0x05, 0x06, 0x02}, 8, {5, 6}},
    };
    for (const TRleCase& c : cases) {
        ExpectDecodes(16, c);
    }
}

TEST(SgiRleDecoder, UnpackCountsSamplesAndLeavesTheCursors) {
    const Bytes packed{0x00, 0x03, 0x01, 0x02, 0x00, 0x00};
    Bytes target(8, 0x55);
    const std::uint8_t* source = packed.data();
    std::uint8_t* out = target.data();
    TSGIRLEDecoder decoder(16);
    // The room of 2 is in samples, so the repeat of 3 is cut to 2 and fills four of the eight
    // bytes. The other four keep 0x55.
    decoder.Unpack(source, out, static_cast<std::int32_t>(packed.size()), 2);
    EXPECT_EQ(source, packed.data());
    EXPECT_EQ(out, target.data());
    EXPECT_EQ(target, (Bytes{1, 2, 1, 2, 0x55, 0x55, 0x55, 0x55}));
}

}  // namespace
}  // namespace velmora
