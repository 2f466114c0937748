/*
 * Runs whole command lines through RunCli and checks what a caller sees: the exit status, the two
 * output texts and the files left behind. Each test that needs pictures writes small ones into its
 * own temporary folder, so names and sizes of copies are known beforehand. The statuses form a
 * contract for scripts: 0 for success, 1 when a file failed, 2 for a usage mistake or when the
 * only input is not an image.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "CliRun.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

using test::RunCli;
using test::TRun;

TEST(CommandLine, ScaleReportsEveryFileAndExitsZero) {
    test::TTempDir dir;
    const std::string a = dir.File("a.jpg");
    const std::string b = dir.File("b b.jpeg");
    test::WriteTestJpeg(a, 80, 60);
    test::WriteTestJpeg(b, 60, 80);
    const TRun run = RunCli({"scale", "--height", "40", "--quality", "excellent", a, b});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "Busy... (1 van 2)\n" + a + " scaled\nBusy... (2 van 2)\n" + b + " scaled\n");
    // At height 40 the 80x60 picture gets width 80 * 40 / 60 = 53.3, written as 53. The 60x80 one
    // gets exactly 30.
    EXPECT_TRUE(fs::exists(dir.File("a 53x40.jpg")));
    EXPECT_TRUE(fs::exists(dir.File("b b 30x40.jpg")));
}

TEST(CommandLine, AnErrorStopsTheBatchUnlessKeepGoing) {
    test::TTempDir dir;
    const std::string good = dir.File("good.jpg");
    const std::string text = dir.File("notes.txt");
    const std::string missing = dir.File("missing.jpg");
    const std::string last = dir.File("last.jpg");
    test::WriteTestJpeg(good, 40, 30);
    test::WriteTestJpeg(last, 40, 30);
    test::WriteBytes(text, {'h', 'i'});

    TRun run = RunCli({"scale", "--width", "20", good, missing, last});
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, missing + ": Cannot open file " + missing + ".\n");
    // The file after the missing one was not reached. This must be checked before the next run,
    // which does create that copy.
    EXPECT_FALSE(fs::exists(dir.File("last 20x15.jpg")));

    run = RunCli({"scale", "--width", "20", "--keep-going", text, missing, last});
    EXPECT_EQ(run.Status, 1);
    EXPECT_TRUE(fs::exists(dir.File("last 20x15.jpg")));
    // A file that is no image is reported on the normal output and counted apart; only the missing
    // file appears among the errors.
    EXPECT_NE(run.Out.find(text + " is not an image file\n"), std::string::npos);
    EXPECT_EQ(run.Err, missing + ": Cannot open file " + missing + ".\n");
    EXPECT_TRUE(run.Out.ends_with(last + " scaled\n1 scaled, 1 not images, 1 failed\n")) << run.Out;

    run = RunCli({"scale", text});
    EXPECT_EQ(run.Status, 2);
}

TEST(CommandLine, TheSizeTextGoesToThePipelineAsTyped) {
    test::TTempDir dir;
    const std::string a = dir.File("a.jpg");
    test::WriteTestJpeg(a, 40, 30);
    EXPECT_EQ(RunCli({"scale", "--width", "abc", a}).Err, a + ": 'abc' is not a valid integer value.\n");
    // A size of 0 is not refused as a usage mistake: it reaches the calculation, and the resulting
    // message is reported for that file.
    EXPECT_EQ(RunCli({"scale", "--width", "0", a}).Err, a + ": Floating point division by zero.\n");
}

TEST(CommandLine, DecodeWritesABinaryPixmap) {
    test::TTempDir dir;
    const std::string a = dir.File("a.jpg");
    const std::string out = dir.File("a.ppm");
    test::WriteTestJpeg(a, 5, 3);
    const TRun run = RunCli({"decode", a, out});
    EXPECT_EQ(run.Status, 0) << run.Err;
    const auto bytes = test::ReadBytes(out);
    const std::string header = "P6\n5 3\n255\n";
    // The header takes 3 + 4 + 4 = 11 bytes and the pixels 45, so 56 in all: the rows follow each
    // other without padding.
    ASSERT_EQ(bytes.size(), header.size() + 5 * 3 * 3);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(header.size())), header);

    const std::string text = dir.File("t.txt");
    test::WriteBytes(text, {'x'});
    const TRun notImage = RunCli({"decode", text, dir.File("t.ppm")});
    EXPECT_EQ(notImage.Status, 2);
    EXPECT_EQ(notImage.Out, text + " is not an image file\n");
    // The refusal leaves no empty output file behind.
    EXPECT_FALSE(fs::exists(dir.File("t.ppm")));
}

TEST(CommandLine, InfoNamesTheFallbackClass) {
    test::TTempDir dir;
    const std::string a = dir.File("a.jpg");
    test::WriteTestJpeg(a, 7, 3);
    const TRun run = RunCli({"info", a});
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Out, "Reader: TJPEGImage\nWidth: 7\nHeight: 3\nPixelFormat: pf24bit\nColourProfile: none\n");
}

TEST(CommandLine, UsageMistakesExitTwoWithOneLine) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"scale"}, {"scale", "--quality", "101", "x"}, {"frobnicate"},
          {"scale", "--width"}, {"decode", "x"}, {"scale", "--bogus", "x"}}) {
        const TRun run = RunCli(args);
        EXPECT_EQ(run.Status, 2);
        EXPECT_TRUE(run.Err.starts_with("velmora-cli: ")) << run.Err;
        // The first line end must be the last character, which proves both that the message is one
        // line and that it is complete.
        EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << run.Err;
        EXPECT_TRUE(run.Out.empty());
    }
    EXPECT_NE(RunCli({"--help"}).Out.find("Usage:"), std::string::npos);
    EXPECT_EQ(RunCli({"--version"}).Out, std::string("velmora-cli ") + VELMORA_VERSION + "\n");
    EXPECT_EQ(RunCli({"--help"}).Status, 0);
}

}  // namespace
}  // namespace velmora
