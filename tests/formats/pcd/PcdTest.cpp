/*
 * Checks the Photo-CD reader against files built in memory, so the expected pixels come from the
 * same functions that filled the planes. BuildPcd lays out a file from luma and chroma functions,
 * Load runs it through TPCDGraphic, and the tests compare surface rows with the function values.
 * The content test and the probe get bare headers of about three sectors, since neither needs
 * image data. Where a test gives only luma, the chroma stays at its neutral defaults, which makes
 * blue, green and red equal to the luma.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "formats/pcd/Pcd.h"
#include "formats/pcd/PcdTestFiles.h"
#include "formats/ReaderTestSupport.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::BuildPcd;
using test::kNeutralC1;
using test::kNeutralC2;
using test::kSector;
using test::TPcdImage;

// Neighbours differ by 7 along a row and by 13 down a column, modulo 251, so a pixel that is off
// by one place shows. Pixel (50, 99) gives (350 + 1287) % 251 = 131.
std::uint8_t Pattern(unsigned x, unsigned y) {
    return static_cast<std::uint8_t>((x * 7 + y * 13) % 251);
}

std::unique_ptr<TPCDGraphic> Load(const Bytes& file) {
    return test::LoadBytes<TPCDGraphic>(file);
}

TEST(PcdReader, Upsample2xAveragesRoundingUpAndRepeatsTheEdges) {
    // The 2 x 2 samples sit in the top left corner at stride 4 and are enlarged in place. Only the
    // first 16 bytes are handed over, and the two 0xEE bytes behind them must survive. Output row
    // 1 starts with (10 + 30) / 2 = 20 and (10 + 20 + 30 + 40) / 4 = 25.
    Bytes plane{10, 20, 0, 0, 30, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE};
    TPCDGraphic::Upsample2x(2, 2, 4, std::span(plane).first(16));
    EXPECT_EQ(plane, (Bytes{10, 15, 20, 20, 20, 25, 30, 30, 30, 35, 40, 40, 30, 35, 40, 40, 0xEE, 0xEE}));

    // A stride wider than the doubled row: the bytes beyond it stay.
    Bytes wide{1, 2, 3, 9, 9, 9, 9, 5, 7, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    // A value between four samples is rounded once: column 3 of row 1 is (2 + 3 + 7 + 9 + 2) / 4 =
    // 5, whereas averaging the already rounded 3 and 8 above and below it would give 6.
    TPCDGraphic::Upsample2x(3, 2, 7, wide);
    EXPECT_EQ(wide, (Bytes{1, 2, 2, 3, 3, 3, 9, 3, 4, 5, 5, 6, 6, 9, 5, 6, 7, 8, 9, 9, 9, 5, 6, 7, 8, 9, 9, 9}));
}

TEST(PcdReader, ContentTestNeedsMoreThanThreeSectorsAndASignature) {
    Bytes image(3 * kSector + 1, 0);
    std::memcpy(image.data() + kSector, "PCD", 3);
    Bytes overview(3 * kSector + 1, 0);
    std::memcpy(overview.data(), "PCD_OPA", 7);
    Bytes neither = image;
    neither[kSector + 2] = 'X';
    struct Case {
        const char* What;
        Bytes Data;
        bool Accepted;
    };
    const Case cases[] = {
        {"an image pack", image, true},
        {"an overview pack", overview, true},
        {"no signature", neither, false},
        {"exactly three sectors", Bytes(image.begin(), image.end() - 1), false},
    };
    for (const Case& c : cases) {
        // Two leading bytes move the file to position 2: the signatures must be found relative to
        // the current position, and the stream must come back to where it was.
        Bytes data{1, 2};
        data.insert(data.end(), c.Data.begin(), c.Data.end());
        TMemoryStream stream(data);
        stream.SetPosition(2);
        EXPECT_EQ(TPCDGraphic::AcceptsStream(stream), c.Accepted) << c.What;
        EXPECT_EQ(stream.Position(), 2) << c.What;
    }
}

TEST(PcdReader, ProbeGivesTheResolutionAskedFor) {
    struct Case {
        std::uint32_t Index;
        std::uint8_t Rotation;
        bool Overview;
        std::uint32_t Width, Height;
        CompressionKind Compression;
    };
    // Each step of the index doubles both sides, starting from 192 x 128; index 7 stops at the
    // 6144 x 4096 that five doublings reach. Rotation codes 1 and 3 swap width and height. The
    // overview pack answers index 4 with its thumbnail size.
    const Case cases[] = {
        {0, 0, false, 192, 128, CompressionKind::None},
        {2, 0, false, 768, 512, CompressionKind::None},
        {2, 1, false, 512, 768, CompressionKind::None},
        {2, 2, false, 768, 512, CompressionKind::None},
        {3, 3, false, 1024, 1536, CompressionKind::PcdHuffman},
        {4, 0, false, 3072, 2048, CompressionKind::PcdHuffman},
        {7, 0, false, 6144, 4096, CompressionKind::PcdHuffman},
        {4, 0, true, 192, 128, CompressionKind::None},
    };
    Bytes header(3 * kSector, 0);
    std::memcpy(header.data() + kSector, "PCD", 3);
    // The copy keeps the PCD mark in sector 1, so PCD_OPA at the start has to take precedence.
    Bytes overviewHeader = header;
    std::memcpy(overviewHeader.data(), "PCD_OPA", 7);
    // The frame count is stored high byte first: 01 02 reads as 0x0102.
    overviewHeader[10] = 0x01, overviewHeader[11] = 0x02;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Index) + (c.Overview ? " overview" : " rotation " + std::to_string(c.Rotation)));
        Bytes data = c.Overview ? overviewHeader : header;
        data[3586] = c.Rotation;
        TPCDGraphic pcd;
        TMemoryStream stream(data);
        ASSERT_TRUE(pcd.ProbeProperties(stream, c.Index));
        EXPECT_EQ(pcd.ImageInfo.Width, c.Width);
        EXPECT_EQ(pcd.ImageInfo.Height, c.Height);
        EXPECT_EQ(pcd.ImageInfo.CompressionKind, c.Compression);
        EXPECT_EQ(pcd.ImageInfo.ColorModel, ColorModel::PhotoYcc);
        EXPECT_EQ(pcd.ImageInfo.PixelBits, 24);
        EXPECT_EQ(pcd.ImageInfo.IsReducedImage, c.Overview);
        EXPECT_EQ(pcd.ImageInfo.FrameCount, c.Overview ? 0x0102 : 0);
    }
}

// Grey pixels carry their place in the image, so every pixel shows where
// the rotation put it.
TEST(PcdReader, TurnsTheImageAsItsRotationCodeAsks) {
    constexpr unsigned w = 768;
    constexpr unsigned h = 512;
    struct Case {
        std::uint8_t Rotation;
        const char* What;
        // Where image pixel (x, y) lands: surface column, row.
        std::pair<unsigned, unsigned> (*Place)(unsigned x, unsigned y);
    };
    // The lambdas capture nothing, so they convert to function pointers; w and h are usable in
    // them because they are constexpr. Code 1 sends pixel (0, 0) to column 0, row 767, the bottom
    // left corner.
    const Case cases[] = {
        {0, "none", [](unsigned x, unsigned y) { return std::pair{x, y}; }},
        {1, "a quarter turn counter-clockwise", [](unsigned x, unsigned y) { return std::pair{y, w - 1 - x}; }},
        {2, "a half turn", [](unsigned x, unsigned y) { return std::pair{w - 1 - x, h - 1 - y}; }},
        {3, "a quarter turn clockwise", [](unsigned x, unsigned y) { return std::pair{h - 1 - y, x}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const auto pcd = Load(BuildPcd({Pattern}, c.Rotation));
        const bool upright = c.Rotation == 0 || c.Rotation == 2;
        ASSERT_EQ(pcd->Width(), upright ? 768 : 512);
        ASSERT_EQ(pcd->Height(), upright ? 512 : 768);
        ASSERT_EQ(pcd->PixelFormat(), TPixelFormat::pf24bit);
        // Mismatches are counted and checked once, so a wrong turn gives one failure instead of up
        // to 393216.
        std::size_t wrong = 0;
        for (unsigned y = 0; y < h; ++y) {
            for (unsigned x = 0; x < w; ++x) {
                const auto [column, row] = c.Place(x, y);
                const std::uint8_t* pixel = &pcd->Row(static_cast<int>(row))[3 * std::size_t{column}];
                const std::uint8_t v = Pattern(x, y);
                wrong += pixel[0] != v || pixel[1] != v || pixel[2] != v;
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(PcdReader, ConvertsPhotoYccWithUpsampledChroma) {
    // Constant chroma stays constant through the upsampling. With the
    // Photo-CD luma weights 0.2125, 0.7154, 0.0721: blue 200 - 1.8558 * 56,
    // green 200 - 0.46784 * 63 + 0.18703 * 56, red 200 + 1.575 * 63 (saturated).
    const auto pcd = Load(BuildPcd({[](unsigned, unsigned) -> std::uint8_t { return 200; },
                                    [](unsigned, unsigned) -> std::uint8_t { return 100; },
                                    [](unsigned, unsigned) -> std::uint8_t { return 200; }},
                                   0));
    // Pixels are stored blue, green, red. The 56 and 63 above are the distances from neutral
    // chroma, 156 - 100 and 200 - 137.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{767, 511}, std::pair{301, 77}}) {
        const std::uint8_t* pixel = &pcd->Row(y)[3 * static_cast<std::size_t>(x)];
        EXPECT_EQ((Bytes{pixel[0], pixel[1], pixel[2]}), (Bytes{96, 181, 255})) << x << ", " << y;
    }
    // Chroma changing between columns 0 and 1 blends into column 1 of the full plane.
    const auto blended = Load(BuildPcd({[](unsigned, unsigned) -> std::uint8_t { return 100; },
                                        [](unsigned x, unsigned) -> std::uint8_t { return x == 0 ? 156 : 160; }},
                                       0));
    // Chroma 156, 160 at half resolution becomes 156, 158, 160 in full columns 0 to 2, so blue
    // climbs by about 3.7 a column from 100.
    const auto blue = [&](int x) { return blended->Row(10)[3 * static_cast<std::size_t>(x)]; };
    EXPECT_EQ(blue(0), 100);
    EXPECT_GT(blue(1), blue(0));
    EXPECT_GT(blue(2), blue(1));
}

TEST(PcdReader, OverviewPackLoadsItsFirstThumbnail) {
    const auto pcd = Load(BuildPcd({Pattern}, 0, true));
    ASSERT_EQ(pcd->Width(), 192);
    ASSERT_EQ(pcd->Height(), 128);
    for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{191u, 127u}, std::pair{50u, 99u}}) {
        EXPECT_EQ(pcd->Row(static_cast<int>(y))[3 * x], Pattern(x, y)) << x << ", " << y;
    }
}

TEST(PcdReader, OtherFilesLoadNothingAndShortOnesRaise) {
    Bytes notPcd = BuildPcd({Pattern}, 0);
    notPcd[kSector] = 'X';
    // A missing signature is no error: the graphic just stays empty, unlike the truncated files
    // below.
    EXPECT_TRUE(Load(notPcd)->Empty());

    const Bytes whole = BuildPcd({Pattern}, 0);
    // The cuts fall one byte short of three sectors, 232 bytes into the second luma row, and one
    // byte before the end of the last chroma row.
    for (const std::size_t size : {std::size_t{3 * kSector - 1}, 96 * kSector + 1000, whole.size() - 1}) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_EQ(test::ErrorOf([&] { Load(cut); }), "Stream read error") << size << " bytes";
    }
}

}  // namespace
}  // namespace velmora
