/*
 * Runs the scale command with whole argument lists and checks what a user would see: the exit
 * status, the text on both output streams, and the copies left on disk. Tests that need files
 * build them in a temporary folder, call Scale, then compare messages and read back names, sizes
 * or bytes. The runs expect 0 for success, 1 when a file or the output folder fails, and 2 for a
 * mistake in the options or, in the recursive test, for sources that are not images. Where a loop
 * reuses output names, the copies are removed between rounds, so a stale file cannot satisfy a
 * later check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "CliRun.h"
#include "platform/JpegCodec.h"
#include "support/EncodedFixtures.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

using test::Scale;
using test::TRun;

// Every file below folder (relative name -> bytes).
std::map<std::string, std::vector<std::uint8_t>> Contents(const fs::path& folder) {
    // Folders get no entry of their own, so an empty folder goes unnoticed in a comparison.
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            // The key is relative to the folder, so two trees under different parents compare
            // equal when their files do.
            files[fs::relative(entry.path(), folder).string()] = test::ReadBytes(entry.path().string());
        }
    }
    return files;
}

// Replaces every occurrence from left to right. The search resumes behind the inserted text, so a
// replacement that itself contains the searched text is not expanded again. The searched text must
// not be empty: an empty one matches at every position and the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Images of several readers and sizes, a text file, a cut JPEG, a folder.
void FillMixedFolder(const fs::path& folder) {
    // Creates the folder itself along with sub, so callers can pass a path that does not exist
    // yet.
    fs::create_directories(folder / "sub");
    test::WriteTestJpeg((folder / "a.jpg").string(), 640, 480);
    test::WriteTestJpeg((folder / "b.jpg").string(), 90, 200);
    test::WriteTestJpeg((folder / "sub/c.jpeg").string(), 300, 300);
    fs::copy_file(test::FixturePath("png/rgba8_adam7_gamma.png"), folder / "d.png");
    fs::copy_file(test::FixturePath("gif/interlaced_5_rows.gif"), folder / "e.gif");
    fs::copy_file(test::FixturePath("pcx/rgb_24bit_planar.pcx"), folder / "sub/f.pcx");
    fs::copy_file(VELMORA_SOURCE_DIR "/assets/sample.bmp", folder / "g.bmp");
    test::WriteBytes((folder / "notes.txt").string(), {'h', 'i', '\n'});
    // Start-of-image marker, an APP0 marker and half of its two-byte length: enough to look like a
    // JPEG, too little to decode. It therefore counts as a failure, while notes.txt counts as not
    // an image.
    test::WriteBytes((folder / "cut.jpg").string(), {0xFF, 0xD8, 0xFF, 0xE0, 0x00});
}

TEST(ScaleJobs, SeveralAtOnceGiveTheLinesAndBytesOfOneAtATime) {
    test::TTempDir dir;
    // Each job count gets its own identical tree, because copies land beside their sources and a
    // second recursive run over the same tree would find the first run's copies as well.
    for (const char* jobs : {"1", "2", "3"}) {
        FillMixedFolder(dir.Path() / jobs);
    }
    // Without --keep-going the cut JPEG would end the batch early. The failure still shows in the
    // exit status, which is 1 although seven files were scaled.
    const TRun one = Scale({"--keep-going", "--width", "120", "--jobs", "1", "-r", dir.File("1")});
    EXPECT_EQ(one.Status, 1);
    EXPECT_NE(one.Out.find("7 scaled, 1 not images, 1 failed\n"), std::string::npos) << one.Out << one.Err;
    const auto expected = Contents(dir.Path() / "1");
    // Nine files were laid out and each of the seven readable images adds one copy. The text file
    // and the cut JPEG add nothing, and a leftover temporary file would raise the count.
    EXPECT_EQ(expected.size(), 9u + 7u);
    for (const char* jobs : {"2", "3"}) {
        SCOPED_TRACE(jobs);
        const TRun many = Scale({"--keep-going", "--width", "120", "--jobs", jobs, "-r", dir.File(jobs)});
        EXPECT_EQ(many.Status, one.Status);
        // Messages contain full paths, so the folder of this run is rewritten to that of the
        // single-job run. What remains must match exactly, including the order of the lines.
        EXPECT_EQ(Replace(many.Out, dir.File(jobs), dir.File("1")), one.Out);
        EXPECT_EQ(Replace(many.Err, dir.File(jobs), dir.File("1")), one.Err);
        // Comparing inside EXPECT_TRUE keeps a mismatch to this short message instead of a dump of
        // the file contents.
        EXPECT_TRUE(Contents(dir.Path() / jobs) == expected) << "outputs differ from --jobs 1";
    }
}

TEST(ScaleJobs, AFailureEndsTheBatchThereWhateverRanAhead) {
    test::TTempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 8; ++i) {
        files.push_back(dir.File("p" + std::to_string(i) + ".jpg"));
        test::WriteTestJpeg(files.back(), 200 + 40 * i, 150);
    }
    // The third source now names a file that was not written. p2.jpg was already created in the
    // loop above and stays on disk, which is why eight sources are still counted below.
    files[2] = dir.File("missing.jpg");
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        std::vector<std::string> args{"--width", "50", "--jobs", jobs};
        args.insert(args.end(), files.begin(), files.end());
        const TRun run = Scale(args);
        EXPECT_EQ(run.Status, 1);
        // The third file is announced before it fails, and nothing is reported for the five after
        // it. With four jobs some of those may already have been started, yet the text must be the
        // same as with one.
        EXPECT_EQ(run.Out, "Busy... (1 van 8)\n" + files[0] + " scaled\nBusy... (2 van 8)\n" + files[1] +
                               " scaled\nBusy... (3 van 8)\n");
        EXPECT_EQ(run.Err, files[2] + ": Cannot open file " + files[2] + ".\n");
        // Eight sources and two copies, no temporary file: only the first two wrote.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 8 + 2);
        // Both copies must go before the next job count, or the count of ten files would hold even
        // if that run wrote nothing. The names also show that fractions are dropped: 200x150 at
        // width 50 gives a height of 37.5, named 37, and 240x150 gives 31.25, named 31.
        fs::remove(dir.File("p0 50x37.jpg"));
        fs::remove(dir.File("p1 50x31.jpg"));
    }
}

TEST(ScaleOptions, MistakesInValuesExitTwoWithAClearText) {
    // Many rows sit just outside a permitted range: 257 where 256 is the highest job count, 0 and
    // 1001 around the percentages 1 to 1000. Others combine options that exclude or require each
    // other, or leave a value empty or absent.
    const struct {
        std::vector<std::string> Args;
        const char* Text;
    } cases[] = {
        {{"--jobs", "two", "x"}, "--jobs takes a whole number from 0 to 256 (0 = one per core), not 'two'"},
        {{"--jobs", "-1", "x"}, "--jobs takes a whole number"},
        {{"--jobs", "257", "x"}, "--jobs takes a whole number"},
        {{"--jobs", "", "x"}, "--jobs takes a whole number"},
        {{"x", "--jobs"}, "--jobs needs a value"},
        {{"--output-dir", "", "x"}, "--output-dir needs a folder"},
        {{"--width", "10", "--width", "20", "x"}, "give --width once"},
        {{"--percent", "50", "--width", "10", "x"}, "give one size: --width, --height, both (a box), --long,"},
        {{"--long", "10", "--short", "10", "x"}, "give one size:"},
        {{"--percent", "0", "x"}, "--percent takes a whole number from 1 to 1000, not '0'"},
        {{"--percent", "1001", "x"}, "--percent takes a whole number from 1 to 1000"},
        {{"--long", "-5", "x"}, "--long takes a whole number of pixels from 1, not '-5'"},
        {{"--short", "wide", "x"}, "--short takes a whole number of pixels"},
        {{"--format", "gif", "x"}, "--format takes jpeg, webp, avif or png, not 'gif'"},
        {{"--max-bytes", "0", "x"}, "--max-bytes takes a number of bytes above 0"},
        {{"--max-bytes", "10G", "x"}, "--max-bytes takes a number of bytes above 0, with k or M after it"},
        {{"--max-bytes", "k", "x"}, "--max-bytes takes a number of bytes"},
        {{"--format", "png", "--max-bytes", "10k", "x"}, "--max-bytes needs a format with a quality to lower"},
        {{"--format", "webp", "--progressive", "x"}, "--progressive goes with --format jpeg"},
        {{"--keep-location", "x"}, "--keep-location goes with --keep-metadata"},
        {{"--keep-metadata", "--keep-location", "--strip-location", "x"}, "give --keep-location or --strip-location"},
        {{"--name", "{size}", "x"}, "--name knows {stem}, {w}, {h}, {q} and {fmt}, not {size}"},
        {{"-R", "x"}, "unknown option -R"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        const TRun run = Scale(c.Args);
        EXPECT_EQ(run.Status, 2);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. A row may therefore quote just the beginning of the message.
        EXPECT_EQ(run.Err.rfind(std::string("velmora-cli: ") + c.Text, 0), 0u) << run.Err;
        // No progress line may appear: the mistake has to be found before the first source is
        // taken up.
        EXPECT_TRUE(run.Out.empty());
    }
}

TEST(ScaleOptions, OutputDirTakesTheCopiesAndMustBeAFolderThatExists) {
    test::TTempDir dir;
    const std::string source = dir.File("pic.jpg");
    test::WriteTestJpeg(source, 80, 60);
    fs::create_directory(dir.Path() / "out");
    const TRun run = Scale({"--width", "40", "--output-dir", dir.File("out"), source});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "Busy... (1 van 1)\n" + source + " scaled\n");
    EXPECT_TRUE(fs::exists(dir.File("out/pic 40x30.jpg")));
    // The copy must go to the given folder instead of its usual place beside the source, not in
    // addition to it.
    EXPECT_FALSE(fs::exists(dir.File("pic 40x30.jpg")));

    const struct {
        std::string Folder;
        std::string Problem;
    } bad[] = {
        {dir.File("nowhere"), "does not exist"},
        {source, "is not a folder"},
    };
    for (const auto& b : bad) {
        // other.jpg does not exist, but only the folder may be complained about. That fixes the
        // order: the output folder is checked before any source is opened.
        const TRun failed = Scale({"--output-dir", b.Folder, source, dir.File("other.jpg")});
        EXPECT_EQ(failed.Status, 1);
        EXPECT_EQ(failed.Err, "velmora-cli: the output folder " + b.Folder + " " + b.Problem + "\n");
        EXPECT_TRUE(failed.Out.empty()) << "no file may run";
    }
}

TEST(ScaleOptions, NoEnlargeKeepsSmallSourcesAtTheirSize) {
    test::TTempDir dir;
    const std::string small = dir.File("small.jpg");
    const std::string big = dir.File("big.jpg");
    test::WriteTestJpeg(small, 40, 30);
    test::WriteTestJpeg(big, 400, 300);
    // With --no-enlarge a target larger than the source falls back to the source's size: height 31
    // would need 41x31, so the copy stays 40x30. A smaller target still applies: height 29 gives
    // 40 * 29 / 30 = 38.67, cut to 38.
    const struct {
        std::vector<std::string> Args;
        std::string Source;
        const char* Output;
        std::uint32_t Width, Height;
    } cases[] = {
        {{"--width", "100", "--no-enlarge"}, small, "small 40x30.jpg", 40, 30},
        {{"--height", "30", "--no-enlarge"}, small, "small 40x30.jpg", 40, 30},  // equal is no larger
        {{"--height", "31", "--no-enlarge"}, small, "small 40x30.jpg", 40, 30},
        {{"--width", "100"}, small, "small 100x75.jpg", 100, 75},
        {{"--width", "100", "--no-enlarge"}, big, "big 100x75.jpg", 100, 75},
        {{"--height", "29", "--no-enlarge"}, small, "small 38x29.jpg", 38, 29},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Output);
        std::vector<std::string> args = c.Args;
        args.insert(args.end(), {"--quality", "excellent", c.Source});
        const TRun run = Scale(args);
        EXPECT_EQ(run.Status, 0) << run.Err;
        const std::string output = dir.File(c.Output);
        ASSERT_TRUE(fs::exists(output));
        const TJpegHeader header = ReadJpegHeader(test::ReadBytes(output));
        EXPECT_EQ(header.Width, c.Width);
        EXPECT_EQ(header.Height, c.Height);
        // Several rows expect the same file name, so a copy left behind would let the next row
        // pass without writing anything.
        fs::remove(output);
    }
}

TEST(ScaleOptions, SizeModesNameEachCopyByItsOwnSize) {
    test::TTempDir dir;
    const std::string land = dir.File("land.jpg");
    const std::string port = dir.File("port.jpg");
    test::WriteTestJpeg(land, 400, 300);
    test::WriteTestJpeg(port, 300, 400);
    // Width and height together form a box, and the tighter side decides. For 200x100 the 400x300
    // picture shrinks by 3 to 133x100, and the 300x400 one by 4 to 75x100. --long and --short
    // follow the picture's own longer or shorter side, so both orientations mirror each other:
    // --long 350 gives 350x262 and 262x350, with 262.5 cut down.
    const struct {
        std::vector<std::string> Args;
        const char* LandCopy;
        const char* PortCopy;
    } cases[] = {
        {{"--width", "200", "--height", "100"}, "land 133x100.jpg", "port 75x100.jpg"},
        {{"--long", "80"}, "land 80x60.jpg", "port 60x80.jpg"},
        {{"--short", "60"}, "land 80x60.jpg", "port 60x80.jpg"},
        {{"--percent", "25"}, "land 100x75.jpg", "port 75x100.jpg"},
        {{"--long", "350", "--no-enlarge"}, "land 350x262.jpg", "port 262x350.jpg"},
        {{"--long", "500", "--no-enlarge"}, "land 400x300.jpg", "port 300x400.jpg"},
        {{"--percent", "150", "--no-enlarge"}, "land 400x300.jpg", "port 300x400.jpg"},
        // The whole-picture way (turning upright) sizes alike.
        {{"--long", "80", "--auto-orient"}, "land 80x60.jpg", "port 60x80.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.LandCopy);
        std::vector<std::string> args = c.Args;
        args.insert(args.end(), {land, port});
        const TRun run = Scale(args);
        EXPECT_EQ(run.Status, 0) << run.Err;
        for (const char* copy : {c.LandCopy, c.PortCopy}) {
            const std::string output = dir.File(copy);
            ASSERT_TRUE(fs::exists(output)) << copy;
            const TJpegHeader header = ReadJpegHeader(test::ReadBytes(output));
            // The part of the name after its space is compared with the size in the JPEG header,
            // so a name that promises another size than the pixels have is caught.
            EXPECT_EQ(std::to_string(header.Width) + "x" + std::to_string(header.Height) + ".jpg",
                      std::string(copy).substr(std::string(copy).find(' ') + 1));
            fs::remove(output);
        }
    }
}

TEST(ScaleOptions, RecursiveWalksFoldersSortedSkippingHiddenNamesAndLinks) {
    test::TTempDir dir;
    const fs::path top = dir.Path() / "top";
    fs::create_directories(top / "b-sub" / "deeper");
    fs::create_directories(top / ".hidden-dir");
    for (const char* name : {"c.txt", "a.txt", "b-sub/z.txt", "b-sub/deeper/y.txt", ".hidden.txt",
                             ".hidden-dir/x.txt", "b.txt"}) {
        test::WriteBytes((top / name).string(), {'t'});
    }
    // One link points to a file and one to a folder, both inside the tree. Following them would
    // report a.txt and the contents of b-sub a second time.
    fs::create_symlink(top / "a.txt", top / "link.txt");
    fs::create_symlink(top / "b-sub", top / "link-dir");
    const std::string loose = dir.File("loose.txt");
    test::WriteBytes(loose, {'t'});

    const TRun run = Scale({"-r", loose, top.string()});
    EXPECT_EQ(run.Status, 2);
    std::vector<std::string> reported;
    std::istringstream lines(run.Out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("Busy")) {
            // Cuts the fixed ending off to leave the path. A line with some other ending yields a
            // text that is not one of the expected paths, so the comparison below fails rather
            // than hiding it.
            reported.push_back(line.substr(0, line.size() - std::string(" is not an image file").size()));
        }
    }
    const std::string t = top.string() + "/";
    // Files and folders are sorted together by name: b-sub comes before b.txt because '-' sorts
    // before '.', and inside it deeper comes before z.txt.
    EXPECT_EQ(reported, (std::vector<std::string>{loose, t + "a.txt", t + "b-sub/deeper/y.txt", t + "b-sub/z.txt",
                                                  t + "b.txt", t + "c.txt"}));

    // Without -r a folder is not walked but treated as a source that cannot be opened, which
    // counts as a failure and turns the status into 1.
    const TRun flat = Scale({"--keep-going", loose, top.string()});
    EXPECT_EQ(flat.Status, 1);
    EXPECT_EQ(flat.Err, top.string() + ": Cannot open file " + top.string() + ".\n");
    EXPECT_NE(flat.Out.find("0 scaled, 1 not images, 1 failed\n"), std::string::npos);
}

TEST(ScaleOptions, TwoSourcesWithOneOutputNameAreNamedInAWarning) {
    test::TTempDir dir;
    const std::string first = dir.File("a.jpg");
    const std::string second = dir.File("a.jpeg");
    test::WriteTestJpeg(first, 80, 60);
    test::WriteTestJpeg(second, 80, 60, 50);
    const std::string output = dir.File("a 40x30.jpg");
    for (const char* jobs : {"1", "2"}) {
        const TRun run = Scale({"--width", "40", "--jobs", jobs, first, second});
        EXPECT_EQ(run.Status, 0);
        // Both sources have the stem a and the same target size, hence one output name. The
        // warning goes to the error stream and leaves the status at 0, whatever the number of
        // jobs.
        EXPECT_EQ(run.Err, second + ": warning: its copy " + output + " replaces the one of " + first + "\n");
    }
    // The later source's copy stands, as when the files run one by one.
    const auto kept = test::ReadBytes(output);
    Scale({"--width", "40", second});
    EXPECT_EQ(test::ReadBytes(output), kept);
}

// --draft decodes a large JPEG (or WebP) reduced when that still leaves
// twice the copy's size: the same name and size, pixels close to the exact
// copy's (each reduced pixel stands for its block's centre); where no
// reduction leaves that much, the copy is the exact one.
TEST(ScaleOptions, DraftKeepsNamesAndSizesAndStaysCloseToTheExactCopy) {
    test::TTempDir dir;
    std::vector<std::string> sources{dir.File("photo.jpg")};
    test::WriteTestJpeg(sources[0], 1600, 1200);
    if (test::HaveTool("cwebp")) {
        sources.push_back(dir.File("photo.webp"));
        ASSERT_TRUE(test::RunQuietly("cwebp -quiet -q 90 " + test::Quoted(sources[0]) + " -o " +
                                     test::Quoted(sources[1])));
    }
    // Exactly twice the copy's size is enough: for width 200 a quarter of 1600 leaves 400, while
    // halving once more would leave just 200. Exact marks the width for which no reduction
    // qualifies.
    struct TCase {
        const char* Width;
        const char* Copy;
        bool Exact;
    } cases[] = {
        {"200", "photo 200x150.jpg", false},  // read at 1/4
        {"390", "photo 390x292.jpg", false},  // at 1/2: 800 x 600 is twice 390 x 292
        {"450", "photo 450x337.jpg", true},   // 1/2 would leave 800 < 900
    };
    for (const std::string& photo : sources) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(photo + " " + c.Width);
            const std::string kind = fs::path(photo).extension().string();
            // The extension is part of the folder name because photo.jpg and photo.webp both
            // produce copies with the same names.
            const fs::path exactDir = dir.Path() / ("exact" + kind + c.Width);
            const fs::path draftDir = dir.Path() / ("draft" + kind + c.Width);
            fs::create_directories(exactDir);
            fs::create_directories(draftDir);
            ASSERT_EQ(Scale({"--width", c.Width, "--output-dir", exactDir.string(), photo}).Status, 0);
            ASSERT_EQ(Scale({"--draft", "--width", c.Width, "--output-dir", draftDir.string(), photo}).Status, 0);
            const auto exact = test::ReadBytes((exactDir / c.Copy).string());
            const auto draft = test::ReadBytes((draftDir / c.Copy).string());
            ASSERT_FALSE(draft.empty());
            if (c.Exact) {
                EXPECT_TRUE(draft == exact);
                continue;
            }
            // Identical bytes would mean that --draft changed nothing, and the closeness check
            // below would then prove nothing.
            EXPECT_FALSE(draft == exact);
            const TDib a = DecodeJpeg(exact);
            const TDib b = DecodeJpeg(draft);
            ASSERT_EQ(a.Width, b.Width);
            ASSERT_EQ(a.Height, b.Height);
            double squares = 0;
            for (std::uint32_t y = 0; y < a.Height; ++y) {
                for (std::size_t i = 0; i < std::size_t{a.Width} * 3; ++i) {
                    const double d = double(a.Row(y)[i]) - double(b.Row(y)[i]);
                    squares += d * d;
                }
            }
            // Mean squared error over all samples, three per pixel. The check turns it into a peak
            // signal-to-noise ratio; its limit of 37 dB allows a mean of about 13, or some 3.6
            // levels out of 255. The floor of 1e-9 avoids dividing by zero when the pixels are
            // equal.
            const double mse = squares / (double(a.Width) * a.Height * 3);
            // dB: about 39 here; reduced pixels placed at their blocks' corners
            // instead of their centres give 33-36, rows misplaced under 20.
            EXPECT_GT(10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9)), 37.0);
        }
    }
    // libwebp's scaler averages whole blocks only where the reduction
    // divides the picture: elsewhere the WebP is read at full size.
    if (test::HaveTool("cwebp")) {
        const std::string odd = dir.File("odd.jpg");
        // A width of 1601 is not divisible by 2 or 4, so the draft must match the exact copy even
        // though the picture is large enough to reduce. The height follows as 1200 * 200 / 1601 =
        // 149.9, cut to 149.
        test::WriteTestJpeg(odd, 1601, 1200);
        const std::string webp = dir.File("odd.webp");
        ASSERT_TRUE(test::RunQuietly("cwebp -quiet -q 90 " + test::Quoted(odd) + " -o " + test::Quoted(webp)));
        const fs::path exactDir = dir.Path() / "odd-exact";
        const fs::path draftDir = dir.Path() / "odd-draft";
        fs::create_directories(exactDir);
        fs::create_directories(draftDir);
        ASSERT_EQ(Scale({"--width", "200", "--output-dir", exactDir.string(), webp}).Status, 0);
        ASSERT_EQ(Scale({"--draft", "--width", "200", "--output-dir", draftDir.string(), webp}).Status, 0);
        const auto draft = test::ReadBytes((draftDir / "odd 200x149.jpg").string());
        // Two empty results would compare equal, so the draft must have content before the
        // comparison means anything.
        ASSERT_FALSE(draft.empty());
        EXPECT_TRUE(draft == test::ReadBytes((exactDir / "odd 200x149.jpg").string()));
    }
}

}  // namespace
}  // namespace velmora
