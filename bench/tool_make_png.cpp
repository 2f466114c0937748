// Writes a synthetic photo-like RGB PNG (smooth light, a few soft shapes,
// sensor noise) for the end-to-end benchmarks:
//   velmora_make_png OUT.png [WIDTH HEIGHT]
// Rows are Paeth-filtered and deflated at zlib's default level into IDAT
// chunks of 64 KiB, as common encoders write them.

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Most significant byte first, as PNG stores its integers: 4000 becomes 00 00 0F A0.
void PutBigEndian32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// type must have four characters. The length field counts the data alone, while the CRC covers
// type and data, hence the skip of the first 4 bytes. Empty data is fine, as for IEND.
void WriteChunk(std::ofstream& out, const char* type, const Bytes& data) {
    Bytes chunk;
    PutBigEndian32(chunk, static_cast<std::uint32_t>(data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    PutBigEndian32(chunk, static_cast<std::uint32_t>(crc32(0L, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4))));
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
}

// a is the byte to the left, b above, c above left. The nearest to a + b - c wins, ties going to
// a, then b, an order the decoder shares. For 10, 20, 12 the estimate is 18, the distances are 8,
// 2 and 6, and the result is 20.
std::uint8_t PaethPredict(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// One pixel of the scene: a sky-to-ground gradient, two soft discs and noise.
void ScenePixel(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height, std::uint32_t& seed,
                std::uint8_t* rgb) {
    const double u = double(x) / width;
    const double v = double(y) / height;
    double r = 40 + 150 * v + 40 * std::sin(6.0 * u);
    double g = 70 + 120 * (1 - v) + 30 * std::cos(4.0 * u + v);
    double b = 160 - 110 * v;
    const double d1 = std::hypot(u - 0.3, v - 0.4);
    const double d2 = std::hypot(u - 0.7, v - 0.6);
    // A soft step: 0.5 at distance 0.15, about 0.998 at 0.05 and 0.002 at 0.25. The second disc's
    // smaller factor gives it a wider edge.
    const double disc1 = 1.0 / (1.0 + std::exp((d1 - 0.15) * 60));
    const double disc2 = 1.0 / (1.0 + std::exp((d2 - 0.2) * 40));
    r = r * (1 - disc1) + 230 * disc1;
    g = g * (1 - disc2) + 200 * disc2;
    b = b * (1 - disc1 * disc2);
    const double values[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
        // The seed is the caller's and carries on from channel to channel and pixel to pixel,
        // wrapping modulo 2^32. The noise, -4 to 4, comes from the top byte, as the low bits of
        // such a generator repeat quickly.
        seed = seed * 1664525u + 1013904223u;
        const int noise = static_cast<int>((seed >> 24) % 9) - 4;
        rgb[c] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(values[c]) + noise, 0, 255));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: velmora_make_png OUT.png [WIDTH HEIGHT]\n");
        return 1;
    }
    const std::uint32_t width = argc == 4 ? static_cast<std::uint32_t>(std::stoul(argv[2])) : 4000;
    const std::uint32_t height = argc == 4 ? static_cast<std::uint32_t>(std::stoul(argv[3])) : 3000;
    std::ofstream out(argv[1], std::ios::binary);
    const std::uint8_t signature[] = {137, 80, 78, 71, 13, 10, 26, 10};
    out.write(reinterpret_cast<const char*>(signature), sizeof signature);
    Bytes ihdr;
    PutBigEndian32(ihdr, width);
    PutBigEndian32(ihdr, height);
    // 8 bits per sample, colour type 2 for RGB, then the standard compression and filter methods
    // and no interlacing.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    WriteChunk(out, "IHDR", ihdr);

    z_stream z{};
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
    const std::size_t rowBytes = std::size_t{width} * 3;
    // PNG treats the row above the first one as zeros.
    Bytes prior(rowBytes, 0);
    Bytes row(rowBytes);
    Bytes filtered(rowBytes + 1);
    Bytes idat(65536);
    std::uint32_t seed = 12345;
    // Runs deflate until it leaves room in the buffer, the sign that it has taken all input and
    // has no more output waiting. Each non-empty result becomes one IDAT chunk of at most 64 KiB.
    auto drain = [&](int flush) {
        do {
            z.next_out = idat.data();
            z.avail_out = static_cast<uInt>(idat.size());
            deflate(&z, flush);
            const std::size_t made = idat.size() - z.avail_out;
            if (made > 0) {
                WriteChunk(out, "IDAT", Bytes(idat.begin(), idat.begin() + static_cast<std::ptrdiff_t>(made)));
            }
        } while (z.avail_out == 0);
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            ScenePixel(x, y, width, height, seed, &row[std::size_t{x} * 3]);
        }
        filtered[0] = 4;
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const int a = i >= 3 ? row[i - 3] : 0;
            const int c = i >= 3 ? prior[i - 3] : 0;
            // The difference wraps modulo 256: 5 - 10 is stored as 251. Prediction uses the
            // unfiltered row and prior, so the result needs its own buffer.
            filtered[i + 1] = static_cast<std::uint8_t>(row[i] - PaethPredict(a, prior[i], c));
        }
        z.next_in = filtered.data();
        z.avail_in = static_cast<uInt>(filtered.size());
        drain(Z_NO_FLUSH);
        // The finished row becomes the next one's prior; the old prior is fully overwritten by the
        // next pass.
        prior.swap(row);
    }
    // deflate holds data back between rows, so the stream has to be finished before IEND is
    // written.
    drain(Z_FINISH);
    deflateEnd(&z);
    WriteChunk(out, "IEND", {});
    // Stream errors stick, so a failed open or write anywhere above shows up here.
    return out.good() ? 0 : 1;
}
