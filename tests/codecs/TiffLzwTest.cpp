/*
 * Decodes LZW strips built by the encoder helpers and compares the result byte for byte with the
 * expected output. Decode runs Unpack over a buffer preset to a filler, so bytes left unwritten
 * are compared along with the decoded ones. Short code lists cover the special codes, long literal
 * runs the width changes, and small output buffers the stopping point. For damaged input,
 * ReferenceDecode supplies both the bytes and the count.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "codecs/TiffLzw.h"
#include "codecs/TiffLzwEncoder.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Codes = std::vector<std::pair<unsigned, unsigned>>;

constexpr unsigned kClear = 256, kEnd = 257;

// Decodes into a buffer of room bytes preset to 0xEE; answers the whole buffer.
Bytes Decode(const Bytes& packed, std::size_t room) {
    Bytes out(room, 0xEE);
    TTIFFLZWDecoder decoder;
    const std::uint8_t* source = packed.data();
    std::uint8_t* target = out.data();
    decoder.Unpack(source, target, static_cast<std::int32_t>(packed.size()), static_cast<std::int32_t>(room));
    EXPECT_EQ(source, packed.data()) << "cursors stay";
    EXPECT_EQ(target, out.data()) << "cursors stay";
    return out;
}

// In the first case 66 adds 258 = AB and 258 adds 259 = BA, so 260 is still the next free code
// when it arrives. It then stands for the previous string plus that string's first byte: AB + A =
// ABA.
TEST(TiffLzwDecoder, DecodesCodeSequences) {
    struct TCase {
        const char* Name;
        Codes Sequence;
        std::size_t Room;
        Bytes Expected;
    } cases[] = {
        {"a code equal to the next free one", {{kClear, 9}, {65, 9}, {66, 9}, {258, 9}, {260, 9}, {kEnd, 9}}, 7,
         {'A', 'B', 'A', 'B', 'A', 'B', 'A'}},
        {"no leading clear", {{65, 9}, {66, 9}, {258, 9}, {kEnd, 9}}, 4, {'A', 'B', 'A', 'B'}},
        {"output cut inside a string", {{kClear, 9}, {65, 9}, {66, 9}, {258, 9}, {260, 9}, {kEnd, 9}}, 5,
         {'A', 'B', 'A', 'B', 'A'}},
        {"data after the end code is ignored", {{kClear, 9}, {67, 9}, {kEnd, 9}, {68, 9}}, 2, {'C', 0xEE}},
        {"a code beyond the table is dropped", {{kClear, 9}, {65, 9}, {300, 9}, {66, 9}, {kEnd, 9}}, 3,
         {'A', 'B', 0xEE}},
        {"a first code that is no single byte is dropped", {{kClear, 9}, {258, 9}, {65, 9}, {kEnd, 9}}, 2,
         {'A', 0xEE}},
        // 258 was AB before the clear; after it, 258 is the next free code again.
        {"a clear resets the table", {{65, 9}, {66, 9}, {kClear, 9}, {67, 9}, {258, 9}, {kEnd, 9}}, 5,
         {'A', 'B', 'C', 'C', 'C'}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Decode(test::PackCodes(c.Sequence), c.Room), c.Expected) << c.Name;
    }
}

// Long runs of literals cross every width change and fill the table.
TEST(TiffLzwDecoder, WidensOneCodeEarlyAndKeepsTwelveBitsWhenTheTableIsFull) {
    // LzwLiterals puts the end code at index length, where the next free code is 257 + length. So
    // 253 ends at 510 with 9 bits, while 254, 766 and 1790 make the end code itself the first one
    // at 10, 11 and 12 bits. At 3839 the free code reaches 4096 and the table is full.
    for (const std::size_t length : {253u, 254u, 255u, 766u, 767u, 1790u, 3838u, 3839u, 5000u}) {
        Bytes data(length);
        for (std::size_t i = 0; i < length; ++i) {
            data[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
        }
        EXPECT_EQ(Decode(test::LzwLiterals(data), length), data) << length << " literals";
    }
    // Reading code 254 at the old width goes wrong: the change is not a code late.
    Codes late{{kClear, 9}};
    // Index 254 is the first that is due at 10 bits. Packed at 9, its value 54 is read together
    // with the top bit of the next code, giving 108.
    for (unsigned i = 0; i < 256; ++i) {
        late.emplace_back(i % 200, 9);
    }
    Bytes expected(256);
    for (unsigned i = 0; i < 256; ++i) {
        expected[i] = static_cast<std::uint8_t>(i % 200);
    }
    EXPECT_NE(Decode(test::PackCodes(late), 256), expected);
}

// The textbook decoder: walks each string's chain of prefixes onto a stack.
// Slow but plain, it is the yardstick for every hostile case below.
std::size_t ReferenceDecode(const Bytes& source, Bytes& target) {
    // An entry such as 258 = AB is kept as prefix 65 and suffix 66. A prefix is a lower code than
    // its entry, so a walk ends at a single byte and a string fits the 4096-byte stack.
    std::array<std::uint16_t, 4096> prefix{};
    std::array<std::uint8_t, 4096> suffix{};
    std::array<std::uint8_t, 4096> stack{};
    for (unsigned code = 0; code < 256; ++code) {
        suffix[code] = static_cast<std::uint8_t>(code);
    }
    // 0xFFFF lies outside the 12-bit code range and marks that no string precedes, at the start
    // and after a clear.
    unsigned width = 9, freeCode = 258, oldCode = 0xFFFF;
    std::uint8_t firstChar = 0;
    std::uint64_t accumulator = 0;
    unsigned valid = 0;
    std::size_t written = 0;
    for (std::size_t in = 0; in < source.size() && written < target.size(); ++in) {
        accumulator = (accumulator << 8) | source[in];
        valid += 8;
        while (valid >= width && written < target.size()) {
            const unsigned code = (accumulator >> (valid - width)) & ((1u << width) - 1);
            valid -= width;
            if (code == kEnd) {
                return written;
            }
            if (code == kClear) {
                width = 9, freeCode = 258, oldCode = 0xFFFF;
                continue;
            }
            // Right after a clear, 258 equals freeCode but has no previous string to extend, hence
            // the second test. A dropped code leaves oldCode and the table as they were.
            if (code > freeCode || (oldCode == 0xFFFF && code > 255)) {
                continue;
            }
            if (oldCode == 0xFFFF) {
                target[written++] = firstChar = static_cast<std::uint8_t>(code);
                oldCode = code;
                continue;
            }
            std::size_t depth = 0;
            unsigned walk = code;
            // The code names the entry this step is about to add. Its last byte is the first byte
            // of the previous string, so that byte goes on the stack first and comes off last.
            if (code == freeCode) {
                stack[depth++] = firstChar;
                walk = oldCode;
            }
            while (walk > kEnd) {
                stack[depth++] = suffix[walk];
                walk = prefix[walk];
            }
            stack[depth++] = firstChar = suffix[walk];
            if (freeCode < 4096) {
                prefix[freeCode] = static_cast<std::uint16_t>(oldCode);
                suffix[freeCode++] = firstChar;
                // The comparison adds 0 or 1: at 9 bits the width grows when freeCode reaches 511.
                // The bound of 12 prevents a 13th bit when freeCode gets to 4095.
                width += freeCode == (1u << width) - 1 && width < 12;
            }
            oldCode = code;
            while (depth > 0 && written < target.size()) {
                target[written++] = stack[--depth];
            }
        }
    }
    return written;
}

// Repetitive data makes long strings and codes that name themselves
// (KwKwK); every cut of the output must still be an exact prefix.
TEST(TiffLzwDecoder, CutsEveryStringExactlyWhereTheOutputEnds) {
    Bytes data;
    for (std::size_t run = 1; data.size() < 700; ++run) {
        data.insert(data.end(), run % 23, static_cast<std::uint8_t>(run % 3));
        data.push_back(static_cast<std::uint8_t>(run));
    }
    const Bytes packed = test::EncodeTiffLzw(data);
    for (std::size_t room = 0; room <= data.size() + 2; ++room) {
        Bytes expected(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(room, data.size())));
        expected.resize(room, 0xEE);
        ASSERT_EQ(Decode(packed, room), expected) << "room " << room;
    }
}

// Damaged strips (flipped bits in real data, and plain noise) decode to
// the same bytes, stop at the same place and leave the rest untouched.
TEST(TiffLzwDecoder, DecodesDamagedDataLikeTheTextbookDecoder) {
    std::mt19937 random(14);
    Bytes data(20000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i / 40 % 7 + random() % 3);
    }
    const Bytes valid = test::EncodeTiffLzw(data);
    for (int trial = 0; trial < 300; ++trial) {
        Bytes packed = valid;
        // Trials 2, 5, 8 and so on get 0 to 2999 bytes of noise; the others get 1 to 5 bit flips
        // in valid data.
        if (trial % 3 == 2) {
            packed.resize(random() % 3000);
            for (std::uint8_t& b : packed) {
                b = static_cast<std::uint8_t>(random());
            }
        } else {
            for (int flips = 0; flips < 1 + trial % 5; ++flips) {
                packed[random() % packed.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            }
        }
        const std::size_t room = trial % 2 ? data.size() : random() % (data.size() + 100);
        Bytes expected(room, 0xEE);
        const std::size_t expectedCount = ReferenceDecode(packed, expected);
        Bytes got(room, 0xEE);
        ASSERT_EQ(TTIFFLZWDecoder::Decode(packed, got), expectedCount) << "trial " << trial;
        ASSERT_EQ(got, expected) << "trial " << trial;
    }
}

TEST(TiffLzwDecoder, TellsOldStyleStripsApart) {
    // Old-style strips pack codes from the least significant bit, so a leading clear code 256
    // gives 0x00 and then a set low bit. Packed most significant bit first, it gives 0x80.
    EXPECT_TRUE(TTIFFLZWDecoder::IsOldStyle(Bytes{0x00, 0x01, 0x50}));
    EXPECT_FALSE(TTIFFLZWDecoder::IsOldStyle(test::PackCodes({{kClear, 9}, {0, 9}, {kEnd, 9}})));
    EXPECT_FALSE(TTIFFLZWDecoder::IsOldStyle(Bytes{0x00}));
}

}  // namespace
}  // namespace velmora
