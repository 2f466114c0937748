/*
 * Runs a PackBits decoder over a table of packed inputs and compares the whole output buffer, so
 * that decoded bytes and bytes left alone are both checked. A table case gets a fresh decoder and
 * a buffer filled with 0xEE, then goes through BeginUnpack, Unpack and EndUnpack in that order. A
 * second test hands negative sizes straight to Unpack and expects the fill to survive.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "codecs/PackbitsDecoder.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct TPackbitsCase {
    const char* Name;
    Bytes Packed;
    std::size_t Room;
    Bytes Expected;  // the whole output buffer; unwritten bytes stay 0xEE
};

// count copies of value, then untouched bytes up to size.
Bytes Repeated(std::size_t count, std::uint8_t value, std::size_t size) {
    Bytes bytes(size, 0xEE);
    std::fill_n(bytes.begin(), count, value);
    return bytes;
}

TEST(PackbitsDecoder, DecodesPacketsWithinInputAndOutput) {
    // A control byte n below 0x80 copies the next n + 1 bytes, and one above 0x80 repeats the next
    // byte 257 - n times: 0xFE is 254, so it gives 3 nines.
    const std::vector<TPackbitsCase> cases = {
        {"literal and repeat", {0x02, 1, 2, 3, 0xFE, 9}, 6, {1, 2, 3, 9, 9, 9}},
        {"-128 is skipped", {0x80, 0x00, 7, 0x80, 0xFF, 5}, 3, {7, 5, 5}},
        {"0x81 repeats 128 times", {0x81, 4}, 130, Repeated(128, 4, 130)},
        {"0xFF repeats twice", {0xFF, 6}, 3, {6, 6, 0xEE}},
        {"literal cut to the room", {0x04, 1, 2, 3, 4, 5, 0x00, 9}, 3, {1, 2, 3}},
        {"repeat cut to the room", {0x81, 4}, 5, {4, 4, 4, 4, 4}},
        {"literal cut to the input", {0x05, 1, 2}, 5, {1, 2, 0xEE, 0xEE, 0xEE}},
        {"repeat without its value byte", {0x00, 8, 0xFD}, 4, {8, 0xEE, 0xEE, 0xEE}},
        {"input left over is ignored", {0x00, 1, 0x00, 2}, 1, {1}},
        {"no input", {}, 2, {0xEE, 0xEE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes out(c.Room, 0xEE);
        const std::uint8_t* source = c.Packed.data();
        std::uint8_t* target = out.data();
        TPackbitsRLEDecoder decoder;
        decoder.BeginUnpack();
        decoder.Unpack(source, target, static_cast<std::int32_t>(c.Packed.size()),
                       static_cast<std::int32_t>(out.size()));
        decoder.EndUnpack();
        EXPECT_EQ(out, c.Expected);
        EXPECT_EQ(source, c.Packed.data());  // cursors stay where the caller had them
        EXPECT_EQ(target, out.data());
    }
}

TEST(PackbitsDecoder, NegativeSizesDecodeNothing) {
    const Bytes packed = {0x00, 1};
    Bytes out(2, 0xEE);
    const std::uint8_t* source = packed.data();
    std::uint8_t* target = out.data();
    // Both buffers really hold two bytes, so in either call the negative argument alone has to
    // stop the decoder.
    TPackbitsRLEDecoder().Unpack(source, target, -1, 2);
    TPackbitsRLEDecoder().Unpack(source, target, 2, -3);
    EXPECT_EQ(out, (Bytes{0xEE, 0xEE}));
}

}  // namespace
}  // namespace velmora
