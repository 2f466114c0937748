/*
 * Measures the GIF LZW, TIFF LZW and PackBits decoders and the PNG row unfilter in bytes per
 * second of unpacked data. For the three decoders, plain bytes are generated and packed once
 * outside the timed loop, each iteration decodes into the same target, and the target is compared
 * with the plain bytes afterwards, so a wrong decoder reports an error instead of a speed. Random
 * data comes from default-seeded generators and is the same on every run. The PNG benchmark works
 * on random rows and compares nothing.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codecs/GifLzw.h"
#include "codecs/GifLzwEncoder.h"
#include "codecs/PackbitsDecoder.h"
#include "codecs/PngFilters.h"
#include "codecs/TiffLzw.h"
#include "codecs/TiffLzwEncoder.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

using TRandom = std::mt19937;

// 1000 x 750 palette indices. Dithered: a smooth gradient with per-pixel
// noise, as a photo reduced to 256 colours gives (short LZW strings).
// Flat: bands of one colour, as drawings give (long strings).
Bytes MakeIndices(bool dithered) {
    constexpr int kWidth = 1000;
    constexpr int kHeight = 750;
    TRandom random;
    Bytes pixels(std::size_t{kWidth} * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int smooth = (x / 5 + y / 4) & 0xFF;
            // Both patterns may pass 255 and wrap in the cast below: the last flat band is (12 +
            // 12) * 13 = 312, stored as 56. Neighbouring bands still differ by 13.
            const int value = dithered ? smooth + static_cast<int>(random() % 3) : (x / 80 + y / 60) * 13;
            pixels[std::size_t(y) * kWidth + std::size_t(x)] = static_cast<std::uint8_t>(value);
        }
    }
    return pixels;
}

void RunGifLzw(benchmark::State& state, bool dithered) {
    const Bytes pixels = MakeIndices(dithered);
    const Bytes packed = test::EncodeGifLzw(pixels, 8);
    Bytes target(pixels.size());
    for (auto _ : state) {
        // The decoder is constructed inside the timed loop, so its setup counts too. Its 8 must
        // match the one given to the encoder.
        benchmark::DoNotOptimize(TGIFLZWDecoder(8).Decode(packed, target));
        benchmark::ClobberMemory();
    }
    if (target != pixels) {
        state.SkipWithError("decoded pixels differ");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * target.size()));
}

void BM_GifLzwDithered(benchmark::State& state) { RunGifLzw(state, true); }
BENCHMARK(BM_GifLzwDithered);

void BM_GifLzwFlat(benchmark::State& state) { RunGifLzw(state, false); }
BENCHMARK(BM_GifLzwFlat);

// A 1000 x 250 RGB strip. Photo: a noisy gradient stored with horizontal
// differencing, as photos are (short strings). Flat: the bands of one
// colour from above (long strings).
Bytes MakeStrip(bool photo) {
    constexpr std::size_t kWidth = 1000;
    constexpr std::size_t kRows = 250;
    constexpr std::size_t kRowBytes = 3 * kWidth;
    // 3000 x 250 bytes are exactly the 1000 x 750 indices, so the flat strip uses them all, three
    // index rows to each strip row.
    if (!photo) {
        const Bytes indices = MakeIndices(false);
        return Bytes(indices.begin(), indices.begin() + kRowBytes * kRows);
    }
    TRandom random;
    Bytes strip(kRowBytes * kRows);
    for (std::size_t y = 0; y < kRows; ++y) {
        for (std::size_t i = 0; i < kRowBytes; ++i) {
            const std::size_t x = i / 3;
            strip[y * kRowBytes + i] = static_cast<std::uint8_t>(x / 6 + y / 3 + 40 * (i % 3) + random() % 5);
        }
        // Right to left, so that the byte three places back still holds its original value when it
        // is subtracted: 10, 12, 15 in one channel become 10, 2, 3. The first pixel stays as it
        // is, and negative differences wrap modulo 256.
        for (std::size_t i = kRowBytes - 1; i >= 3; --i) {
            strip[y * kRowBytes + i] = static_cast<std::uint8_t>(strip[y * kRowBytes + i] - strip[y * kRowBytes + i - 3]);
        }
    }
    return strip;
}

void RunTiffLzw(benchmark::State& state, bool photo) {
    const Bytes strip = MakeStrip(photo);
    const Bytes packed = test::EncodeTiffLzw(strip);
    Bytes target(strip.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(TTIFFLZWDecoder::Decode(packed, target));
        benchmark::ClobberMemory();
    }
    if (target != strip) {
        state.SkipWithError("decoded bytes differ");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * target.size()));
}

void BM_TiffLzwPhoto(benchmark::State& state) { RunTiffLzw(state, true); }
BENCHMARK(BM_TiffLzwPhoto);

void BM_TiffLzwFlat(benchmark::State& state) { RunTiffLzw(state, false); }
BENCHMARK(BM_TiffLzwFlat);

// PackBits with runs of at least three bytes repeated, everything else literal.
Bytes PackBits(const Bytes& bytes) {
    Bytes packed;
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t run = 1;
        while (i + run < bytes.size() && run < 128 && bytes[i + run] == bytes[i]) {
            ++run;
        }
        if (run >= 3) {
            // A repeat header is 1 - run as a signed byte: 3 gives -2 (0xFE), 128 gives -127
            // (0x81). The cap of 128 keeps it from reaching -128, which PackBits reserves as a
            // no-op.
            packed.push_back(static_cast<std::uint8_t>(1 - static_cast<int>(run)));
            packed.push_back(bytes[i]);
            i += run;
            continue;
        }
        std::size_t literal = 0;
        // Literals stop before the next three equal bytes, at 128, or at the end of the data. The
        // run test above has failed here, so the first byte is always taken and literal - 1 stays
        // within 0 to 127.
        while (i + literal < bytes.size() && literal < 128 &&
               !(i + literal + 2 < bytes.size() && bytes[i + literal] == bytes[i + literal + 1] &&
                 bytes[i + literal] == bytes[i + literal + 2])) {
            ++literal;
        }
        packed.push_back(static_cast<std::uint8_t>(literal - 1));
        packed.insert(packed.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                      bytes.begin() + static_cast<std::ptrdiff_t>(i + literal));
        i += literal;
    }
    return packed;
}

// Photo: mostly literals with the odd short run. Graphic: runs of 3 to 40.
void RunPackbits(benchmark::State& state, bool photo) {
    TRandom random;
    Bytes bytes(1 << 20);
    for (std::size_t i = 0; i < bytes.size();) {
        // Photo draws a run of 3 to 6 one time in eight and a single byte otherwise. A run is at
        // least 1, so the outer loop always advances; the inner bound cuts the last run at the end
        // of the buffer.
        const std::size_t run = photo ? (random() % 8 == 0 ? 3 + random() % 4 : 1) : 3 + random() % 38;
        const auto value = static_cast<std::uint8_t>(random());
        for (std::size_t k = 0; k < run && i < bytes.size(); ++k, ++i) {
            bytes[i] = value;
        }
    }
    const Bytes packed = PackBits(bytes);
    Bytes target(bytes.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(TPackbitsRLEDecoder::Decode(packed, target));
        benchmark::ClobberMemory();
    }
    if (target != bytes) {
        state.SkipWithError("decoded bytes differ");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * target.size()));
}

void BM_PackbitsPhoto(benchmark::State& state) { RunPackbits(state, true); }
BENCHMARK(BM_PackbitsPhoto);

void BM_PackbitsGraphic(benchmark::State& state) { RunPackbits(state, false); }
BENCHMARK(BM_PackbitsGraphic);

// One 4000-pixel row per iteration: filter type, bytes per pixel.
void BM_PngUnfilter(benchmark::State& state) {
    const auto filter = static_cast<std::uint8_t>(state.range(0));
    const auto distance = static_cast<std::size_t>(state.range(1));
    TRandom random;
    Bytes row(4000 * distance);
    Bytes prior(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
        row[i] = static_cast<std::uint8_t>(random());
        prior[i] = static_cast<std::uint8_t>(random());
    }
    for (auto _ : state) {
        // There is no separate target: the row is unfiltered in place, so later iterations start
        // from what the one before left.
        png::UnfilterRow(filter, row, prior, distance);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * row.size()));
}
// All 16 pairs of filter type and pixel size, with rows from 4000 to 32000 bytes.
BENCHMARK(BM_PngUnfilter)->ArgsProduct({{1, 2, 3, 4}, {1, 3, 4, 8}});

}  // namespace
}  // namespace velmora
