#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codecs/TargaRle.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct TUnpacked {
    Bytes pixels;
    std::size_t consumed = 0;
    std::uint32_t written = 0;
};

// Unpacks count pixels from the first packedSize bytes of data into a target
// followed by guard bytes that must survive.
TUnpacked UnpackRow(TTargaRLEDecoder& decoder, const Bytes& data, std::int32_t packedSize, std::int32_t count) {
    const std::size_t size = static_cast<std::size_t>(count) * decoder.PixelBytes();
    Bytes target(size + 8, 0xEE);
    const std::uint8_t* source = data.data();
    std::uint8_t* out = target.data();
    decoder.Unpack(source, out, packedSize, count);
    EXPECT_EQ(out, target.data()) << "the target pointer stays";
    for (std::size_t i = size; i < target.size(); ++i) {
        EXPECT_EQ(target[i], 0xEE) << "written past the row at " << i;
    }
    target.resize(size);
    return {target, static_cast<std::size_t>(source - data.data()), decoder.PixelsWritten()};
}

TEST(TargaRleDecoder, RunAndRawPacketsOfSixteenBitPixels) {
    TTargaRLEDecoder decoder(16);
    const Bytes data{0x83, 0x34, 0x12, 0x01, 0xAA, 0xBB, 0xCC, 0xDD};
    const auto r = UnpackRow(decoder, data, static_cast<std::int32_t>(data.size()), 6);
    EXPECT_EQ(r.pixels, (Bytes{0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0xAA, 0xBB, 0xCC, 0xDD}));
    EXPECT_EQ(r.consumed, data.size());
    EXPECT_EQ(r.written, 6u);
}

TEST(TargaRleDecoder, EveryPixelDepthHasItsByteSize) {
    for (const auto& [depth, bytes] : {std::pair{8, 1}, {15, 2}, {16, 2}, {24, 3}, {32, 4}}) {
        TTargaRLEDecoder decoder(static_cast<std::uint8_t>(depth));
        Bytes data{0x81};
        for (int i = 0; i < bytes; ++i) {
            data.push_back(static_cast<std::uint8_t>(i + 1));
        }
        const auto r = UnpackRow(decoder, data, static_cast<std::int32_t>(data.size()), 2);
        EXPECT_EQ(r.pixels.size(), static_cast<std::size_t>(2 * bytes)) << depth;
        EXPECT_EQ(r.pixels.back(), bytes) << depth;
        EXPECT_EQ(r.consumed, data.size()) << depth;
    }
    TTargaRLEDecoder odd(12);
    const Bytes data{0x81, 1, 2};
    const std::uint8_t* source = data.data();
    std::uint8_t* target = nullptr;
    odd.Unpack(source, target, 3, 4);
    EXPECT_EQ(odd.PixelsWritten(), 0u);
    EXPECT_EQ(source, data.data());
}

// Writers may let a packet run past the end of a row; its rest starts the
// next row instead of being written beyond the row or dropped.
TEST(TargaRleDecoder, PacketsRunningPastTheRowContinueTheNextRow) {
    TTargaRLEDecoder decoder(8);
    // A run of 5 and a raw packet of 4, rows of 3 pixels.
    const Bytes data{0x84, 7, 0x03, 1, 2, 3, 4};
    auto row1 = UnpackRow(decoder, data, static_cast<std::int32_t>(data.size()), 3);
    EXPECT_EQ(row1.pixels, (Bytes{7, 7, 7}));
    EXPECT_EQ(row1.consumed, 2u);
    const Bytes rest1(data.begin() + 2, data.end());
    auto row2 = UnpackRow(decoder, rest1, static_cast<std::int32_t>(rest1.size()), 3);
    EXPECT_EQ(row2.pixels, (Bytes{7, 7, 1}));
    EXPECT_EQ(row2.consumed, 2u) << "only the raw pixels used are consumed";
    const Bytes rest2(rest1.begin() + 2, rest1.end());
    auto row3 = UnpackRow(decoder, rest2, static_cast<std::int32_t>(rest2.size()), 3);
    EXPECT_EQ(row3.pixels, (Bytes{2, 3, 4}));
    EXPECT_EQ(row3.consumed, 3u);
}

TEST(TargaRleDecoder, DataThatEndsStopsTheRowWithoutReadingFurther) {
    // The bytes after packedSize would complete the row if they were read.
    const Bytes data{0x05, 1, 2, 3, 4, 5, 6};
    TTargaRLEDecoder raw(8);
    auto r = UnpackRow(raw, data, 3, 6);
    EXPECT_EQ(r.written, 2u);
    EXPECT_EQ(r.consumed, 3u);
    EXPECT_EQ(r.pixels, (Bytes{1, 2, 0xEE, 0xEE, 0xEE, 0xEE}));

    // A run whose value is cut off is not started.
    TTargaRLEDecoder run(24);
    const Bytes cut{0x82, 9, 9};
    r = UnpackRow(run, cut, 3, 3);
    EXPECT_EQ(r.written, 0u);
    EXPECT_EQ(r.consumed, 0u);

    TTargaRLEDecoder empty(8);
    r = UnpackRow(empty, data, 0, 4);
    EXPECT_EQ(r.written, 0u);
    r = UnpackRow(empty, data, -5, 4);
    EXPECT_EQ(r.written, 0u);
}

Bytes PatternRow(std::uint32_t pixels, std::size_t pixelBytes, std::uint32_t seed) {
    Bytes row(pixels * pixelBytes);
    std::uint32_t state = seed;
    for (std::uint32_t i = 0; i < pixels;) {
        state = state * 1103515245u + 12345u;
        // Stretches of equal pixels (some longer than a packet) between noise.
        const std::uint32_t stretch = (state >> 16) % 5 == 0 ? (state >> 8) % 300 + 2 : 1;
        for (std::uint32_t k = 0; k < stretch && i < pixels; ++k, ++i) {
            for (std::size_t b = 0; b < pixelBytes; ++b) {
                row[i * pixelBytes + b] = static_cast<std::uint8_t>((state >> (8 * b)) & 0x0F);
            }
        }
    }
    return row;
}

TEST(TargaRleDecoder, PackThenUnpackGivesTheRowBack) {
    for (const std::uint8_t depth : {8, 16, 24, 32}) {
        for (const std::uint32_t width : {1u, 2u, 127u, 128u, 129u, 1000u}) {
            TTargaRLEDecoder codec(depth);
            const Bytes row = PatternRow(width, codec.PixelBytes(), width * depth);
            Bytes packed(codec.MaxPackedSize(width));
            std::uint32_t stored = 0;
            codec.Pack(row.data(), packed.data(), width, stored);
            ASSERT_LE(stored, packed.size());
            packed.resize(stored);
            const auto r = UnpackRow(codec, packed, static_cast<std::int32_t>(stored), static_cast<std::int32_t>(width));
            EXPECT_EQ(r.pixels, row) << int{depth} << " bits, " << width << " pixels";
            EXPECT_EQ(r.consumed, stored);
        }
    }
    // Pairs between single pixels (a b b c d d ...) stay inside literal
    // packets, so the worst case holds for every depth.
    for (const std::uint8_t depth : {8, 16, 24, 32}) {
        TTargaRLEDecoder pairs(depth);
        const std::uint32_t width = 300;
        Bytes row(width * pairs.PixelBytes());
        for (std::uint32_t i = 0; i < width; ++i) {
            row[i * pairs.PixelBytes()] = static_cast<std::uint8_t>(2 * (i / 3) + (i % 3 == 0 ? 0 : 1));
        }
        Bytes packed(pairs.MaxPackedSize(width) + width, 0xEE);  // room to see an overrun
        std::uint32_t stored = 0;
        pairs.Pack(row.data(), packed.data(), width, stored);
        EXPECT_LE(stored, pairs.MaxPackedSize(width)) << int{depth};
        EXPECT_EQ(packed[pairs.MaxPackedSize(width)], 0xEE);
        const auto r = UnpackRow(pairs, packed, static_cast<std::int32_t>(stored), static_cast<std::int32_t>(width));
        EXPECT_EQ(r.pixels, row) << int{depth};
    }
    // 300 equal pixels need three run packets: 128 + 128 + 44.
    TTargaRLEDecoder codec(8);
    const Bytes flat(300, 5);
    Bytes packed(codec.MaxPackedSize(300));
    std::uint32_t stored = 0;
    codec.Pack(flat.data(), packed.data(), 300, stored);
    packed.resize(stored);
    EXPECT_EQ(packed, (Bytes{0xFF, 5, 0xFF, 5, 0x80 | 43, 5}));
}

}  // namespace
}  // namespace velmora
