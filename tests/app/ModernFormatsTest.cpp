// HEIC, AVIF, WebP and JPEG XL through the whole command: copy names, the
// HEIF transforms, EXIF orientation and flattening, on files Debian's
// encoders make here.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CliRun.h"
#include "support/EncodedFixtures.h"
#include "support/TestSupport.h"

namespace velmora::test {
namespace {

// One photo goes through each encoder that is installed, and one Scale run then takes the encoded
// file together with a copy under a misleading name. The size in the copy names follows from the
// width: 150 * 100 / 203 is 73.9, and the fraction is dropped, giving 100x73.
TEST(ModernFormats, EachScalesToTheUsualName) {
    struct TCase {
        const char* Tool;
        const char* Name;
        std::string Command;  // after the tool, with IN and OUT replaced below
    };
    TTempDir dir;
    // Without convert the whole test is skipped, while a missing encoder below leaves out just its
    // own case.
    if (!HaveTool("convert")) {
        GTEST_SKIP() << "needs convert";
    }
    const std::string png = MakePhotoPng(dir, "photo", 203, 150);
    const std::vector<TCase> cases = {
        {"cwebp", "photo.webp", "-quiet -q 80 IN -o OUT"},
        {"heif-enc", "photo.heic", "-q 80 IN -o OUT"},
        {"avifenc", "photo.avif", "-s 9 IN OUT"},
        {"cjxl", "photo.jxl", "-q 80 IN OUT"},
    };
    for (const TCase& c : cases) {
        if (!HaveTool(c.Tool)) {
            continue;
        }
        std::string command = c.Command;
        // Only the first IN and the first OUT are replaced, so a command needs both words: when
        // find comes back empty-handed, replace throws.
        command.replace(command.find("IN"), 2, Quoted(png));
        command.replace(command.find("OUT"), 3, Quoted(dir.File(c.Name)));
        ASSERT_TRUE(RunQuietly(std::string(c.Tool) + " " + command));
        // A misleading extension changes nothing: content decides.
        const std::string renamed = dir.File(std::string(c.Name) + ".img");
        std::filesystem::copy_file(dir.File(c.Name), renamed);
        const TRun run = Scale({"--width", "100", dir.File(c.Name), renamed});
        EXPECT_EQ(run.Status, 0) << c.Name << ": " << run.Err;
        const std::string stem = std::filesystem::path(c.Name).stem().string();
        const std::string extension = std::filesystem::path(c.Name).extension().string();
        EXPECT_TRUE(std::filesystem::exists(dir.File(stem + " 100x73.jpg"))) << c.Name;
        // The added .img is what counts as the extension here, so photo.webp.img gives "photo.webp
        // 100x73.jpg" and does not collide with the copy of photo.webp.
        EXPECT_TRUE(std::filesystem::exists(dir.File(stem + extension + " 100x73.jpg"))) << c.Name;
        // This name is the same for every format. Left in place, the copy from one case would
        // satisfy the existence check of the next. The other name holds the format's extension and
        // needs no removal.
        std::filesystem::remove(dir.File(stem + " 100x73.jpg"));
    }
}

// irot 1 turns a quarter anticlockwise: the stored 203 x 150 shows 150 x 203,
// whether or not --auto-orient is given.
TEST(ModernFormats, AHeifRotationIsApplied) {
    if (!HaveTool("avifenc") || !HaveTool("convert")) {
        GTEST_SKIP() << "needs avifenc and convert";
    }
    TTempDir dir;
    const std::string png = MakePhotoPng(dir, "photo", 203, 150);
    const std::string avif = dir.File("turned.avif");
    ASSERT_TRUE(RunQuietly("avifenc -s 9 --irot 1 " + Quoted(png) + " " + Quoted(avif)));
    const auto picture = LoadAsRgba(avif);
    const auto source = ReadPngReference(png);
    ASSERT_TRUE(picture && source);
    // The turned size is asserted first because the coordinates below are inside the picture only
    // if it holds.
    ASSERT_EQ(picture->Width, 150u);
    ASSERT_EQ(picture->Height, 203u);
    // The stored top-right corner comes to the top left.
    for (int c = 0; c < 3; ++c) {
        // A shown pixel (x, y) comes from stored (202 - y, x): (2, 2) from (200, 2), and (147,
        // 200) from (2, 147). A clockwise turn would swap the two sources. The tolerance of 12
        // allows for lossy coding.
        EXPECT_NEAR(picture->At(2, 2)[c], source->At(200, 2)[c], 12);
        EXPECT_NEAR(picture->At(147, 200)[c], source->At(2, 147)[c], 12);
    }
    const TRun run = Scale({"--width", "100", avif});
    EXPECT_EQ(run.Status, 0) << run.Err;
    // The height comes from the turned sides, 203 * 100 / 150 = 135.3, cut to 135; the unturned
    // picture would give 100x73.
    EXPECT_TRUE(std::filesystem::exists(dir.File("turned 100x135.jpg")));
}

TEST(ModernFormats, WebPExifOrientationJoinsAutoOrient) {
    if (!HaveTool("cwebp") || !HaveTool("webpmux") || !HaveTool("convert")) {
        GTEST_SKIP() << "needs cwebp, webpmux and convert";
    }
    TTempDir dir;
    const std::string png = MakePhotoPng(dir, "photo", 40, 30);
    const std::string plain = dir.File("plain.webp");
    const std::string exif = dir.File("exif.bin");
    const std::string turned = dir.File("camera.webp");
    ASSERT_TRUE(RunQuietly("cwebp -quiet " + Quoted(png) + " -o " + Quoted(plain)));
    // A little-endian TIFF block whose IFD0 holds Orientation 6.
    WriteBytes(exif, {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(RunQuietly("webpmux -set exif " + Quoted(exif) + " " + Quoted(plain) + " -o " + Quoted(turned)));

    EXPECT_NE(RunCli({"info", turned}).Out.find("Orientation: 6\n"), std::string::npos);
    ASSERT_EQ(Scale({"--width", "450", turned}).Status, 0);
    // Without the option the stored 40 x 30 counts: 450 * 30 / 40 = 337.5, cut to 337. Orientation
    // 6 swaps the sides, so the run below gets 450 * 40 / 30 = 600.
    EXPECT_TRUE(std::filesystem::exists(dir.File("camera 450x337.jpg")));
    ASSERT_EQ(Scale({"--auto-orient", "--width", "450", turned}).Status, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.File("camera 450x600.jpg")));
}

// The left quarter of the picture is clear, the next half covered.
TEST(ModernFormats, AlphaFlattensOntoTheChosenColour) {
    if (!HaveTool("avifenc") || !HaveTool("cwebp") || !HaveTool("convert")) {
        GTEST_SKIP() << "needs avifenc, cwebp and convert";
    }
    TTempDir dir;
    const std::string png = MakePhotoPng(dir, "photo", 80, 40, true);
    ASSERT_TRUE(RunQuietly("avifenc -s 9 " + Quoted(png) + " " + Quoted(dir.File("clear.avif"))));
    ASSERT_TRUE(RunQuietly("cwebp -quiet -lossless " + Quoted(png) + " -o " + Quoted(dir.File("clear.webp"))));
    for (const std::string name : {"clear.avif", "clear.webp"}) {
        // Width 80 is the source's own width, and quality 100 keeps JPEG loss small, so the
        // colours can be checked closely.
        const TRun run = Scale({"--flatten=#ff0000", "--quality", "100", "--width", "80", dir.File(name)});
        ASSERT_EQ(run.Status, 0) << run.Err;
        const auto copy = LoadAsRgba(dir.File("clear 80x40.jpg"));
        ASSERT_TRUE(copy.has_value());
        // The clear quarter of 80 columns ends before x = 20, so x = 8 must show the pure red
        // given to --flatten.
        EXPECT_NEAR(copy->At(8, 20)[0], 255, 4) << name;
        EXPECT_NEAR(copy->At(8, 20)[1], 0, 4) << name;
        EXPECT_NEAR(copy->At(8, 20)[2], 0, 4) << name;
        // Covered pixels keep their colour (the photo has no such red there).
        EXPECT_LT(copy->At(70, 35)[0], 230) << name;
        // Both inputs have the stem "clear" and share this copy name, so it is removed to keep the
        // second pass from reading the first one's result.
        std::filesystem::remove(dir.File("clear 80x40.jpg"));
    }
}

}  // namespace
}  // namespace velmora::test
