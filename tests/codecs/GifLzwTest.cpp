#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "codecs/GifLzw.h"
#include "codecs/GifLzwEncoder.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Decodes into a target of wanted bytes inside a larger guard-filled buffer
// and checks that nothing beyond the target was touched.
Bytes Decode(std::uint8_t minimumCodeSize, const Bytes& codes, std::size_t wanted) {
    constexpr std::uint8_t kGuard = 0xA5;
    Bytes buffer(wanted + 16, kGuard);
    const std::size_t written =
        TGIFLZWDecoder(minimumCodeSize).Decode(codes, std::span<std::uint8_t>(buffer).first(wanted));
    for (std::size_t i = wanted; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], kGuard) << "byte " << i << " beyond the target was written";
    }
    buffer.resize(written);
    return buffer;
}

constexpr unsigned Dropped(unsigned code) {
    return code | test::TGifCodeWriter::kDropped;
}

Bytes Codes(unsigned minimumCodeSize, std::initializer_list<unsigned> codes) {
    return test::TGifCodeWriter(minimumCodeSize).Put(codes).Bytes();
}

TEST(GifLzwDecoder, WidensRightAfterEntryTwoToTheWidthMinusOneIsAdded) {
    // Code size 2: clear 4, end 5. Codes 4, 0, 1, 2 take 3 bits; adding entry
    // 7 (on code 2) widens, so 3 and 5 take 4 bits. Packed by hand, LSB first.
    const Bytes packed{0x44, 0x34, 0x05};
    EXPECT_EQ(Codes(2, {4, 0, 1, 2, 3, 5}), packed);  // the test encoder agrees
    EXPECT_EQ(Decode(2, packed, 16), (Bytes{0, 1, 2, 3}));
}

TEST(GifLzwDecoder, DecodesCornerCaseCodeSequences) {
    struct Case {
        const char* What;
        std::initializer_list<unsigned> Codes;
        Bytes Expected;
    };
    // Code size 2 throughout: clear 4, end 5, first free code 6.
    const Case cases[] = {
        {"KwKwK right after the first code", {4, 1, 6, 5}, {1, 1, 1}},
        {"KwKwK of a longer string after widening", {4, 0, 1, 6, 8, 5}, {0, 1, 0, 1, 0, 1, 0}},
        {"clear mid-stream resets width and table", {4, 0, 1, 2, 3, 4, 1, 6, 5}, {0, 1, 2, 3, 1, 1, 1}},
        {"a first code that is no single byte is dropped", {4, Dropped(6), 0, 1, 2, 3, 5}, {0, 1, 2, 3}},
        {"codes after an end code go on decoding", {4, 0, 5, 1, 2, 5}, {0, 1, 2}},
        {"a code beyond the next free one is dropped", {4, 0, Dropped(7), 1, 2, 3, 5}, {0, 1, 2, 3}},
        {"no clear code at the start", {2, 3, 6, 5}, {2, 3, 2, 3}},
        // Without an end code the 4 padding bits of the last byte are one more code 0.
        {"no end code", {4, 3, 3, 6}, {3, 3, 3, 3, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(2, Codes(2, c.Codes), 64), c.Expected) << c.What;
    }
}

TEST(GifLzwDecoder, PaddingBitsAfterTheLastEndCodeAreNoPixels) {
    // clear, 0, end fill 9 bits of two bytes; the 7 zero bits after the end
    // code would read as two more codes 0.
    EXPECT_EQ(Decode(2, Codes(2, {4, 0, 5}), 8), (Bytes{0}));
}

TEST(GifLzwDecoder, RoundTripsImagesIncludingAFullTable) {
    struct Case {
        unsigned CodeSize;
        std::size_t Length;
        unsigned Alphabet;
        test::TGifEncodeOptions Options;
    };
    const Case cases[] = {
        {2, 500, 4, {}},
        {3, 3000, 5, {}},
        {8, 60000, 256, {}},                                     // clears when the table fills
        {8, 60000, 40, {test::TFullTable::Keep, true}},          // full table kept, codes up to 4095 go on
        {4, 20000, 16, {test::TFullTable::Keep, false}},         // and no end code
        {11, 20000, 2048, {}},                                   // the largest code size: 12 bits from the start
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        Bytes pixels(c.Length);
        // Runs of repeated values give long strings as well as fresh ones.
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            pixels[i] = (i > 0 && random() % 3 == 0) ? pixels[i - 1] : static_cast<std::uint8_t>(random() % c.Alphabet);
        }
        const Bytes packed = test::EncodeGifLzw(pixels, c.CodeSize, c.Options);
        EXPECT_EQ(Decode(static_cast<std::uint8_t>(c.CodeSize), packed, pixels.size()), pixels)
            << "code size " << c.CodeSize << ", " << c.Length << " pixels";
    }
}

TEST(GifLzwDecoder, StopsAtTheUnpackedSizeAndAtTheEndOfInput) {
    const Bytes pixels(300, 7);  // long strings: the last one overruns the target
    const Bytes packed = test::EncodeGifLzw(pixels, 3);
    EXPECT_EQ(Decode(3, packed, 100), Bytes(100, 7));

    const Bytes truncated(packed.begin(), packed.begin() + 4);
    const Bytes partial = Decode(3, truncated, 300);
    EXPECT_GT(partial.size(), 0u);
    EXPECT_LT(partial.size(), 300u);
    EXPECT_EQ(partial, Bytes(partial.size(), 7));
}

TEST(GifLzwDecoder, PiecesJoinIntoTheOneShotDecoding) {
    std::mt19937 random(11);
    Bytes pixels(20000);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = (i > 0 && random() % 4 != 0) ? pixels[i - 1] : static_cast<std::uint8_t>(random() % 16);
    }
    const Bytes packed = test::EncodeGifLzw(pixels, 4);
    const Bytes truncated(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
    const Bytes dropped = Codes(2, {4, 0, Dropped(7), 1, 2, 6, 5, 3, 3, 5});
    struct Case {
        const char* What;
        std::uint8_t CodeSize;
        const Bytes& Codes;
    };
    const Case cases[] = {{"whole", 4, packed}, {"cut in half", 4, truncated}, {"dropped and end codes", 2, dropped}};
    for (const Case& c : cases) {
        const Bytes expected = Decode(c.CodeSize, c.Codes, pixels.size());
        // Output pieces that split strings, input pieces that split codes,
        // down to single bytes.
        const std::pair<std::size_t, std::size_t> splits[] = {{1, 1}, {3, 1000000}, {127, 2}, {4096, 5}};
        for (const auto& [piece, inputPiece] : splits) {
            TGIFLZWPieces decoder(c.CodeSize);
            const std::span<const std::uint8_t> input(c.Codes);
            std::size_t fed = 0;
            Bytes joined;
            Bytes buffer(piece);
            for (;;) {
                std::size_t got = decoder.Next(buffer);
                while (got < piece && fed < input.size()) {
                    const std::size_t more = std::min(inputPiece, input.size() - fed);
                    decoder.Feed(input.subspan(fed, more));
                    fed += more;
                    got += decoder.Next(std::span<std::uint8_t>(buffer).subspan(got));
                }
                joined.insert(joined.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
                if (got < piece) {
                    break;
                }
            }
            EXPECT_EQ(joined, expected) << c.What << " in pieces of " << piece << " from pieces of " << inputPiece;
        }
    }
}

TEST(GifLzwDecoder, OutputTheInputDoesNotReachKeepsWhatItHeld) {
    // Strings are copied in words: cutting the input after every byte puts
    // the end of the last string everywhere a word could spill over.
    std::mt19937 random(5);
    Bytes pixels(400);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = (i > 0 && random() % 4 != 0) ? pixels[i - 1] : static_cast<std::uint8_t>(random() % 6);
    }
    const Bytes packed = test::EncodeGifLzw(pixels, 3);
    for (std::size_t cut = 0; cut <= packed.size(); ++cut) {
        Bytes target(pixels.size(), 0xEE);
        const std::size_t written = TGIFLZWDecoder(3).Decode(std::span(packed).first(cut), target);
        ASSERT_LE(written, pixels.size());
        EXPECT_TRUE(std::equal(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(written), pixels.begin()))
            << "input cut after " << cut << " bytes";
        EXPECT_EQ(std::count(target.begin() + static_cast<std::ptrdiff_t>(written), target.end(), 0xEE),
                  static_cast<std::ptrdiff_t>(pixels.size() - written))
            << "input cut after " << cut << " bytes";
    }
}

TEST(GifLzwDecoder, UnpackLeavesCursorsAndRefusesCodeSizesBeyondTheTable) {
    const Bytes packed = Codes(2, {4, 1, 2, 5});
    Bytes target(4, 9);
    const std::uint8_t* source = packed.data();
    std::uint8_t* out = target.data();
    TGIFLZWDecoder(2).Unpack(source, out, static_cast<std::int32_t>(packed.size()), 2);
    EXPECT_EQ(source, packed.data());
    EXPECT_EQ(out, target.data());
    EXPECT_EQ(target, (Bytes{1, 2, 9, 9}));

    // A code size of 12 would put the first free code beyond the table.
    const Bytes anything(64, 0x55);
    EXPECT_TRUE(Decode(12, anything, 32).empty());
    EXPECT_TRUE(Decode(255, anything, 32).empty());
}

TEST(GifLzwDecoder, HostileCodesStayInsideTheTarget) {
    std::mt19937 random(11);
    for (std::uint8_t codeSize : {0, 1, 2, 5, 8, 11}) {
        for (int round = 0; round < 20; ++round) {
            Bytes noise(1 + random() % 2000);
            for (auto& b : noise) {
                b = static_cast<std::uint8_t>(random());
            }
            const Bytes out = Decode(codeSize, noise, random() % 5000);  // Decode checks the guard bytes
            for (std::uint8_t value : out) {
                ASSERT_LT(value, codeSize == 0 ? 1u : 1u << codeSize);
            }
        }
    }
}

}  // namespace
}  // namespace velmora
