#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/CcittFax.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Codes written as in ITU-T T.4's tables, packed most significant bit first;
// spaces are for reading only, the last byte is padded with zeros.
Bytes Bits(const std::string& text) {
    Bytes bytes;
    int used = 8;
    for (const char c : text) {
        if (c != '0' && c != '1') {
            continue;
        }
        if (used == 8) {
            bytes.push_back(0);
            used = 0;
        }
        if (c == '1') {
            bytes.back() |= static_cast<std::uint8_t>(0x80 >> used);
        }
        ++used;
    }
    return bytes;
}

const std::string kEol = "000000000001 ";
// White 2, black 3, white 3.
const std::string kLine2B3W3 = "0111 10 1000 ";
// White 0, black 8.
const std::string kLineAllBlack = "00110101 000101 ";

constexpr std::uint8_t kGuard = 0xA5;

struct TDecoded {
    std::size_t Rows;
    Bytes Target;
};

// Decodes into rows × row bytes inside a guarded buffer, checks the guard.
TDecoded Decode(const TCCITTDecoder& decoder, const Bytes& packed, std::size_t rows) {
    Bytes buffer(rows * decoder.RowBytes() + 8, kGuard);
    const std::size_t decoded =
        decoder.Decode(packed, std::span<std::uint8_t>(buffer).first(rows * decoder.RowBytes()));
    for (std::size_t i = rows * decoder.RowBytes(); i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], kGuard) << "byte " << i << " beyond the rows was written";
    }
    buffer.resize(rows * decoder.RowBytes());
    return {decoded, buffer};
}

TDecoded DecodeFax3(const std::string& bits, std::uint32_t width, std::size_t rows) {
    return Decode(TCCITTFax3Decoder(0, false, false, width), Bits(bits), rows);
}

TEST(CcittFax3Decoder, DecodesRowsAfterEndOfLines) {
    struct Case {
        const char* What;
        std::string Data;
        std::uint32_t Width;
        std::size_t Rows;
        std::size_t DecodedRows;
        Bytes Expected;
    };
    const Case cases[] = {
        {"two lines, then a return-to-control of six EOLs makes no rows",
         kEol + kLine2B3W3 + kEol + kLineAllBlack + kEol + kEol + kEol + kEol + kEol + kEol, 8, 4, 2,
         {0x38, 0xFF, 0, 0}},
        {"fill zeros before an EOL are skipped", "0000000" + kEol + kLine2B3W3 + "00000" + kEol + kLine2B3W3, 8, 2,
         2, {0x38, 0x38}},
        {"width 13 takes two bytes and leaves the pad bits 0", kEol + "00110101 00000100", 13, 1, 1, {0xFF, 0xF8}},
        {"a black run from the middle of one byte into the next", kEol + "1011 0000100", 16, 1, 1, {0x0F, 0xFC}},
        {"a run longer than the row is cut at the row's end", kEol + "00110101 0000001111 0000110111" + kEol +
         kLine2B3W3, 8, 2, 2, {0xFF, 0x38}},
        {"data that ends inside a row leaves the rest white", kEol + "1011 010", 8, 2, 1, {0x08, 0}},
        {"more lines than rows: decoding stops at the last row", kEol + kLineAllBlack + kEol + kLineAllBlack, 8, 1,
         1, {0xFF}},
    };
    for (const Case& c : cases) {
        const TDecoded decoded = DecodeFax3(c.Data, c.Width, c.Rows);
        EXPECT_EQ(decoded.Rows, c.DecodedRows) << c.What;
        EXPECT_EQ(decoded.Target, c.Expected) << c.What;
    }
}

TEST(CcittFax3Decoder, CountsACodeThatEndsOnTheStripsLastBit) {
    // Six fill zeros make the EOL, white 5 and black 3 exactly three bytes:
    // the black run ends on the last bit and still paints its pixels.
    const Bytes packed = Bits("000000" + kEol + "1100 10");
    ASSERT_EQ(packed.size(), 3u);
    EXPECT_EQ(Decode(TCCITTFax3Decoder(0, false, false, 8), packed, 1).Target, (Bytes{0x07}));
}

TEST(CcittFax3Decoder, ADamagedLineDoesNotShiftTheRowsBelowIt) {
    // Row 0 breaks off at a code no table holds (eight zeros); its remaining
    // bits are skipped up to the next EOL. Row 2 is cut short by an EOL,
    // which also starts row 3.
    const std::string damaged = kEol + "0111 000000001 0110 1011" + kEol + kLine2B3W3;
    const std::string cut = kEol + "000111 11" + kEol + kLineAllBlack + kEol + kLine2B3W3;
    const TDecoded decoded = DecodeFax3(damaged + cut, 8, 5);
    EXPECT_EQ(decoded.Rows, 5u);
    EXPECT_EQ(decoded.Target, (Bytes{0x00, 0x38, 0x60, 0xFF, 0x38}));
}

TEST(CcittFax3Decoder, AMakeUpCodeBeforeAnEndOfLineKeepsItsLength) {
    // White 0, black make-up 64, EOL: 64 black pixels, the row's rest white,
    // and the next row follows that EOL.
    const TDecoded decoded = DecodeFax3(kEol + "00110101 0000001111" + kEol + "00110101 0000001111 000101", 72, 2);
    Bytes expected(18, 0xFF);
    expected[8] = 0x00;
    EXPECT_EQ(decoded.Target, expected);
}

TEST(CcittFax3Decoder, DecodesTheLongestExtendedMakeUpWithItsTerminatingCode) {
    // White 0, black 2560 + 1: bits 0..2560 set in a row of 2600.
    const TDecoded decoded = DecodeFax3(kEol + "00110101 000000011111 010", 2600, 1);
    std::size_t black = 0;
    for (std::size_t x = 0; x < 2600; ++x) {
        const bool set = (decoded.Target[x / 8] >> (7 - x % 8)) & 1;
        EXPECT_EQ(set, x < 2561) << "pixel " << x;
        black += set ? 1 : 0;
    }
    EXPECT_EQ(black, 2561u);
}

TEST(CcittFax3Decoder, ReadsBitsLeastSignificantFirstWhenReversed) {
    Bytes packed = Bits(kEol + kLine2B3W3 + kEol + kLineAllBlack);
    const Bytes original = packed;
    for (auto& byte : packed) {
        std::uint8_t reversed = 0;
        for (int bit = 0; bit < 8; ++bit) {
            reversed |= static_cast<std::uint8_t>(((byte >> bit) & 1) << (7 - bit));
        }
        byte = reversed;
    }
    const Bytes copy = packed;
    EXPECT_EQ(Decode(TCCITTFax3Decoder(0, true, false, 8), packed, 2).Target, (Bytes{0x38, 0xFF}));
    EXPECT_EQ(packed, copy) << "the caller's bytes stay as they were";
    EXPECT_NE(Decode(TCCITTFax3Decoder(0, false, false, 8), packed, 2).Target, (Bytes{0x38, 0xFF}));
}

TEST(CcittFax3Decoder, SurvivesDataWithoutStructure) {
    const Bytes patterns[] = {Bytes(64, 0x00), Bytes(64, 0xFF), Bytes(64, 0x01), Bytes{}, Bits(kEol)};
    for (const Bytes& packed : patterns) {
        const TDecoded decoded = Decode(TCCITTFax3Decoder(0, false, false, 30), packed, 3);
        EXPECT_LE(decoded.Rows, 3u);
    }
    // A zero line width has no rows at all.
    EXPECT_EQ(Decode(TCCITTFax3Decoder(0, false, false, 0), Bits(kEol + kLineAllBlack), 0).Rows, 0u);
}

TEST(CcittMHDecoder, StartsEveryRowOnTheNextByte) {
    // Row 0 ends after ten bits; its last six bits of the second byte are
    // skipped. Row 1 ends mid-byte too; row 2 gets no data.
    const Bytes packed = Bits(kLine2B3W3 + "111111 " + kLineAllBlack + "11");
    const TDecoded decoded = Decode(TCCITTMHDecoder(0, false, false, 8), packed, 3);
    EXPECT_EQ(decoded.Rows, 2u);
    EXPECT_EQ(decoded.Target, (Bytes{0x38, 0xFF, 0x00}));
}

TEST(CcittMHDecoder, WordAlignedRowsCountFromTheStripStart) {
    // White 8 (five bits), then row 1 at bit 16: with byte alignment, the
    // zero byte in between would be read as row 1 instead.
    const Bytes packed = Bits("10011 000 00000000 " + kLine2B3W3);
    const TDecoded words = Decode(TCCITTMHDecoder(0, false, true, 8), packed, 2);
    EXPECT_EQ(words.Target, (Bytes{0x00, 0x38}));
    const TDecoded bytes = Decode(TCCITTMHDecoder(0, false, false, 8), packed, 2);
    EXPECT_NE(bytes.Target, words.Target);
}

TEST(CcittMHDecoder, UnpackLeavesTheCursorsAndClearsTheTarget) {
    const Bytes packed = Bits(kLine2B3W3);
    Bytes target(2, 0x77);
    const std::uint8_t* source = packed.data();
    std::uint8_t* out = target.data();
    TCCITTMHDecoder decoder(0, false, false, 8);
    decoder.BeginUnpack();
    decoder.Unpack(source, out, static_cast<std::int32_t>(packed.size()), static_cast<std::int32_t>(target.size()));
    decoder.EndUnpack();
    EXPECT_EQ(source, packed.data());
    EXPECT_EQ(out, target.data());
    EXPECT_EQ(target, (Bytes{0x38, 0x00}));
}

}  // namespace
}  // namespace velmora
