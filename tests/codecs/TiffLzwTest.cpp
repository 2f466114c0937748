#include <gtest/gtest.h>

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
    for (const std::size_t length : {253u, 254u, 255u, 766u, 767u, 1790u, 3838u, 3839u, 5000u}) {
        Bytes data(length);
        for (std::size_t i = 0; i < length; ++i) {
            data[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
        }
        EXPECT_EQ(Decode(test::LzwLiterals(data), length), data) << length << " literals";
    }
    // Reading code 254 at the old width goes wrong: the change is not a code late.
    Codes late{{kClear, 9}};
    for (unsigned i = 0; i < 256; ++i) {
        late.emplace_back(i % 200, 9);
    }
    Bytes expected(256);
    for (unsigned i = 0; i < 256; ++i) {
        expected[i] = static_cast<std::uint8_t>(i % 200);
    }
    EXPECT_NE(Decode(test::PackCodes(late), 256), expected);
}

TEST(TiffLzwDecoder, TellsOldStyleStripsApart) {
    EXPECT_TRUE(TTIFFLZWDecoder::IsOldStyle(Bytes{0x00, 0x01, 0x50}));
    EXPECT_FALSE(TTIFFLZWDecoder::IsOldStyle(test::PackCodes({{kClear, 9}, {0, 9}, {kEnd, 9}})));
    EXPECT_FALSE(TTIFFLZWDecoder::IsOldStyle(Bytes{0x00}));
}

}  // namespace
}  // namespace velmora
