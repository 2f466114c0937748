// The scaled JPEG of every kind of surface, held to the bytes an earlier,
// plainer version of the code wrote: loading, widening, resampling and
// encoding may get faster, but must not change one output byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/Pipeline.h"
#include "codecs/GifLzwEncoder.h"
#include "formats/Registry.h"
#include "app/SettingsHost.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 64-bit FNV-1a: each byte is xored in before the multiplication, and the product wraps modulo
// 2^64. The result depends on byte order, so two swapped bytes change it; an empty input gives
// back the starting value.
std::uint64_t Fnv1a(const Bytes& bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const std::uint8_t b : bytes) {
        hash = (hash ^ b) * 1099511628211ull;
    }
    return hash;
}

// Gradients with grain and a hard-edged block: smooth and busy areas both,
// so a wrong weight or a shifted pixel shows in the output.
std::uint8_t Sample(std::uint32_t x, std::uint32_t y, unsigned channel, std::uint32_t& noise) {
    // A xorshift step on the caller's state, so each sample depends on all samples drawn before
    // it. Drawing in another order, or one sample more, changes the rest of the picture and its
    // hash. The state must not start at zero, because it would stay there.
    noise ^= noise << 13;
    noise ^= noise >> 17;
    noise ^= noise << 5;
    // Blocks of 37 x 23 pixels are lifted by 90 when their column and row numbers add up to a
    // multiple of 5. At x = 74, y = 69 that is 2 + 3, so the block is lifted.
    const std::uint32_t edge = (x / 37 + y / 23) % 5 == 0 ? 90 : 0;
    // The sum wraps at 256, which adds sharp jumps from 255 to 0 to the slopes. Channel 0 grows by
    // x + 3y and channel 2 by 3x + y, so swapped channels or axes give other bytes.
    return static_cast<std::uint8_t>((x * (channel + 1) + y * (3 - channel) + edge + (noise & 15)) & 255);
}

Bytes Header(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Kind and channels have to agree, as nothing checks them: '6' goes with three samples a pixel,
// '5' with one. Rows follow each other without padding.
Bytes Netpbm(char kind, std::uint32_t width, std::uint32_t height, unsigned channels) {
    Bytes file = Header(std::string("P") + kind + "\n" + std::to_string(width) + " " + std::to_string(height) +
                        "\n255\n");
    std::uint32_t noise = 2463534242u;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            for (unsigned c = 0; c < channels; ++c) {
                file.push_back(Sample(x, y, c, noise));
            }
        }
    }
    return file;
}

// Low byte first, as Targa and GIF both store their sizes: 333 is 0x14D and becomes 4D 01. Bits
// above the sixteenth are dropped.
void PutWord(Bytes& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Uncompressed 24-bit Targa, rows top-down.
Bytes Targa(std::uint32_t width, std::uint32_t height) {
    Bytes file{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    PutWord(file, width);
    PutWord(file, height);
    file.push_back(24);
    // Bit 0x20 marks the first stored row as the top one; without it the same bytes would be read
    // as a picture standing on its head.
    file.push_back(0x20);
    std::uint32_t noise = 88172645u;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            for (unsigned c = 0; c < 3; ++c) {
                file.push_back(Sample(x, y, c, noise));
            }
        }
    }
    return file;
}

// A 256-colour GIF whose indices follow the same pattern.
Bytes Gif(std::uint32_t width, std::uint32_t height) {
    Bytes file = Header("GIF89a");
    PutWord(file, width);
    PutWord(file, height);
    // 0x87 announces a global colour table of 2^(7+1) = 256 entries, so exactly 256 triples must
    // follow.
    file.insert(file.end(), {0x87, 0, 0});
    for (unsigned i = 0; i < 256; ++i) {
        // The blue value wraps: entry 100 is 100, 155, 188, since 700 - 512 = 188. Neighbouring
        // indices thus get clearly different colours.
        file.insert(file.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                 static_cast<std::uint8_t>(i * 7)});
    }
    file.push_back(0x2C);
    PutWord(file, 0);
    PutWord(file, 0);
    PutWord(file, width);
    PutWord(file, height);
    file.push_back(0);
    // The LZW minimum code size; it must match the 8 given to the encoder below, or the codes
    // cannot be read back.
    file.push_back(8);
    Bytes indices;
    std::uint32_t noise = 1597334677u;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            indices.push_back(Sample(x, y, 1, noise));
        }
    }
    const Bytes codes = test::EncodeGifLzw(indices, 8);
    // GIF data travels in sub-blocks of at most 255 bytes, each after its length: 600 bytes would
    // go out as 255, 255 and 90. The zero written after the loop ends the chain.
    for (std::size_t at = 0; at < codes.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, codes.size() - at);
        file.push_back(static_cast<std::uint8_t>(n));
        file.insert(file.end(), codes.begin() + static_cast<std::ptrdiff_t>(at),
                    codes.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    file.insert(file.end(), {0, 0x3B});
    return file;
}

// Source is looked at first, then Built. With both empty the test writes a 640 x 480 test JPEG
// instead.
struct TOutputCase {
    const char* Name;
    std::string Source;  // a fixture path, or empty when Built holds the file
    Bytes Built;
    const char* Size;
    bool Wide;
    const char* Output;
    std::uint64_t Hash;
};

TEST(OutputBytes, ScaledJpegsStayByteForByteTheSame) {
    test::TTempDir dir;
    TFileFormatList registry;
    registry.RegisterStartupFormats();
    const std::vector<TOutputCase> cases{
        // Over 2 MiB of pixels, odd sizes on both axes.
        {"rgb.ppm", "", Netpbm('6', 1001, 701, 3), "450", true, "rgb 450x315.jpg", 0xa832e363f57508fc},
        {"grey.pgm", "", Netpbm('5', 517, 389, 1), "100", false, "grey 132x100.jpg", 0x1537d807f3ed0267},
        {"palette.gif", "", Gif(403, 299), "131", true, "palette 131x97.jpg", 0x973161695ea1c508},
        {"enlarged.tga", "", Targa(333, 250), "450", true, "enlarged 450x337.jpg", 0xbc2cd2eb918d9647},
        {"photo.jpg", "", {}, "450", true, "photo 450x337.jpg", 0x21b1a679cf78ab87},
        {"local_table.gif", "gif/local_table.gif", {}, "45", true, "local_table 45x36.jpg", 0x3d7089eea7fc0108},
        {"vga.pcx", "pcx/vga_8bit_palette.pcx", {}, "45", true, "vga 45x15.jpg", 0x82330587c9c19436},
        {"ega.pcx", "pcx/ega_4planes.pcx", {}, "45", true, "ega 45x24.jpg", 0xd6316a1951bf40d8},
        {"mono.pbm", "ppm/raw_bitmap.pbm", {}, "45", true, "mono 45x9.jpg", 0x193043bd7a36daf4},
        {"rgba.png", "png/rgba8_adam7_gamma.png", {}, "45", true, "rgba 45x45.jpg", 0xc31376d9f7aed59d},
        {"greyalpha.png", "png/greyalpha16_split_idat.png", {}, "45", true, "greyalpha 45x45.jpg", 0x6e2ea0da99115d71},
    };
    for (const TOutputCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The copy takes the case's name, not the fixture's, because the output name is made from
        // it.
        const std::string path = dir.File(c.Name);
        if (!c.Source.empty()) {
            test::WriteBytes(path, test::ReadBytes(test::FixturePath(c.Source).string()));
        } else if (!c.Built.empty()) {
            test::WriteBytes(path, c.Built);
        } else {
            test::WriteTestJpeg(path, 640, 480);
        }
        test::TSettingsHost host(c.Size, c.Wide);
        TPipeline pipeline(host, &registry);
        ASSERT_EQ(pipeline.ProcessFile(path, 0, 1), TProcessOutcome::Scaled);
        const Bytes output = test::ReadBytes(dir.File(c.Output));
        // The hash is printed in hex, the form used in the table. It covers the whole JPEG file,
        // so a change in the encoder's headers or tables shows here as well as a changed pixel.
        EXPECT_EQ(Fnv1a(output), c.Hash) << std::hex << "hash 0x" << Fnv1a(output);
    }
}

}  // namespace
}  // namespace velmora
