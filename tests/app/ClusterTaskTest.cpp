/*
 * Runs the scale command over small folders and work lists and checks what batch jobs depend on:
 * resuming, reports, shards and early errors. Each test builds its files in a temporary folder,
 * runs the command in-process and compares exact output, status and the files left behind. Runs
 * repeated with one and two jobs must give identical results, so the rounds of a loop first
 * restore the state they start from.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "CliRun.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

using test::Scale;
using test::TRun;
using test::WriteText;

// The line ends are dropped, and a last line without one still counts.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string ReadText(const std::string& path) {
    const std::vector<std::uint8_t> bytes = test::ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

// The copies in folder (name -> bytes).
std::map<std::string, std::vector<std::uint8_t>> Copies(const fs::path& folder) {
    std::map<std::string, std::vector<std::uint8_t>> copies;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // Tells copies such as "a 30x22.jpg" from the JPEG sources beside them, whose names have
        // neither blank nor "x". The map sorts by name, so the folder's own order does not matter
        // when two are compared.
        if (name.find('x') != std::string::npos && name.ends_with(".jpg") && name.find(' ') != std::string::npos) {
            copies[name] = test::ReadBytes(entry.path().string());
        }
    }
    return copies;
}

// Moves the modification time into the past, which makes a file stale without waiting.
void SetAge(const std::string& path, int secondsAgo) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
}

// A streamed JPEG, a PNG, an interlaced GIF (whole picture), a bitmap by
// extension, a text file and a cut JPEG.
void FillSources(const fs::path& folder) {
    fs::create_directories(folder);
    test::WriteTestJpeg((folder / "a.jpg").string(), 640, 480);
    fs::copy_file(test::FixturePath("png/rgb16_paeth.png"), folder / "b.png");
    fs::copy_file(test::FixturePath("gif/interlaced_5_rows.gif"), folder / "c.gif");
    fs::copy_file(VELMORA_SOURCE_DIR "/assets/sample.bmp", folder / "d.bmp");
    WriteText((folder / "notes.txt").string(), "hi\n");
    // Enough to be taken for a JPEG and too little to decode, so it counts as failed and not as
    // "not an image".
    test::WriteBytes((folder / "cut.jpg").string(), {0xFF, 0xD8, 0xFF, 0xE0, 0x00});
}

// A killed run leaves some copies; the next one with --skip-existing makes
// exactly those that are missing or older than their source, the same bytes
// as before, and leaves the rest.
TEST(ClusterTask, SkipExistingDoesOnlyWhatIsMissingOrStale) {
    test::TTempDir dir;
    const fs::path src = dir.Path() / "src";
    FillSources(src);
    const std::string s = src.string() + "/";
    // The entries are relative; the output expected below shows them under the list's own folder.
    WriteText(dir.File("list"), "src/a.jpg\nsrc/b.png\nsrc/c.gif\nsrc/d.bmp\nsrc/notes.txt\nsrc/cut.jpg\n");
    const TRun first = Scale({"--width", "30", "--keep-going", "--files-from", dir.File("list")});
    EXPECT_EQ(first.Status, 1);
    const auto copies = Copies(src);
    // One copy for each of the four readable pictures: --keep-going carried the run on to its end,
    // although it answers 1.
    ASSERT_EQ(copies.size(), 4u);

    // 480 rows × 30 / 640 is 22.5, which becomes 22 in the name.
    fs::remove(s + "a 30x22.jpg");     // never written
    SetAge(s + "c 30x75.jpg", 3600);  // older than its source
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        // The source is a minute old and its copy an hour, so the copy is stale; the copy made now
        // will be newer than both.
        SetAge(s + "c.gif", 60);
        const TRun again = Scale({"--width", "30", "--keep-going", "--skip-existing", "--jobs", jobs, "--files-from",
                                  dir.File("list")});
        EXPECT_EQ(again.Status, 1);
        // The order is that of the list for two jobs as well. The cut file shows only its "Busy"
        // line and its place in the counts, as its message goes to the error stream.
        EXPECT_EQ(again.Out, "Busy... (1 van 6)\n" + s + "a.jpg scaled\nBusy... (2 van 6)\n" + s +
                                 "b.png skipped\nBusy... (3 van 6)\n" + s + "c.gif scaled\nBusy... (4 van 6)\n" + s +
                                 "d.bmp skipped\nBusy... (5 van 6)\n" + s +
                                 "notes.txt is not an image file\nBusy... (6 van 6)\n"
                                 "2 scaled, 2 skipped, 1 not images, 1 failed\n");
        EXPECT_TRUE(Copies(src) == copies);
        // Puts the missing and the stale copy back as they were for the round with two jobs.
        fs::remove(s + "a 30x22.jpg");
        SetAge(s + "c 30x75.jpg", 3600);
    }
}

// The copy's name is known from the header, so a skipped file is not
// decoded: a file whose data is broken is skipped, not failed. Where the
// picture is turned first, the upright size names the copy.
TEST(ClusterTask, SkipKnowsTheCopyBeforeDecoding) {
    test::TTempDir dir;
    const std::string broken = dir.File("broken.png");
    fs::copy_file(test::FixturePath("png/idat_crc_mismatch.png"), broken);
    // Shows first that this file does fail once it is decoded; otherwise the status 0 below would
    // prove nothing.
    EXPECT_EQ(Scale({"--width", "8", broken}).Status, 1);
    // Any file of that name will do, even one that is no JPEG: the skip goes by name and age and
    // not by content.
    WriteText(dir.File("broken 8x8.jpg"), "kept");  // the picture is 4 x 4
    const TRun skipped = Scale({"--width", "8", "--skip-existing", broken});
    EXPECT_EQ(skipped.Status, 0) << skipped.Err;
    EXPECT_EQ(skipped.Out, "Busy... (1 van 1)\n" + broken + " skipped\n");

    const std::string photo = dir.File("photo.jpg");
    std::vector<std::uint8_t> jpeg;
    test::WriteTestJpeg(photo, 80, 60);
    jpeg = test::ReadBytes(photo);
    // Orientation 6 means a quarter turn: the 80 x 60 picture stands upright as 60 x 80, and at
    // width 30 its copy is 40 high.
    test::InsertExifOrientation(jpeg, 6);
    test::WriteBytes(photo, jpeg);
    // Leaves a copy under the unturned size. The next run must not take it for its own, and so
    // reports "scaled"; only the run after that finds "photo 30x40.jpg" and skips.
    Scale({"--width", "30", photo});  // "photo 30x22.jpg", as stored
    const TRun upright = Scale({"--width", "30", "--auto-orient", "--skip-existing", photo});
    EXPECT_EQ(upright.Out, "Busy... (1 van 1)\n" + photo + " scaled\n");
    const TRun again = Scale({"--width", "30", "--auto-orient", "--skip-existing", photo});
    EXPECT_EQ(again.Out, "Busy... (1 van 1)\n" + photo + " skipped\n");
    EXPECT_TRUE(fs::exists(dir.File("photo 30x40.jpg")));
}

// A report line without what changes from run to run: the milliseconds,
// and the host and times of the counts line.
std::string WithoutTimes(std::string line) {
    // Everything from the host on is cut off, so the counts, the number of files and the shard are
    // still compared.
    if (const std::size_t host = line.find("\"host\":"); host != std::string::npos) {
        return line.substr(0, host) + "...";
    }
    const std::size_t ms = line.find("\"ms\":");
    if (ms != std::string::npos) {
        const std::size_t end = line.find(',', ms);
        // A line with "ms":37,"error":null comes out as "ms":T,"error":null; the field's presence
        // and place are still checked.
        line.replace(ms, end - ms, "\"ms\":T");
    }
    return line;
}

TEST(ClusterTask, ReportHasALinePerFileAndTheCounts) {
    test::TTempDir dir;
    FillSources(dir.Path());
    const std::string d = dir.File("");
    WriteText(dir.File("list"), "a.jpg\nnotes.txt\ncut.jpg\nb.png\n");
    // Makes the copy of b.png beforehand, so that both rounds find it to skip: 5 x 3 at width 30
    // gives 30 x 18.
    Scale({"--width", "30", dir.File("b.png")});
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        const TRun run = Scale({"--width", "30", "--keep-going", "--skip-existing", "--jobs", jobs, "--files-from",
                                dir.File("list"), "--report", dir.File("report-%j.jsonl")});
        EXPECT_EQ(run.Status, 1);
        // The %j of the report's name has become 0 in this run without shards. The second round
        // writes the same name, and its report must hold its own five lines and none from the
        // first.
        std::vector<std::string> lines = Lines(ReadText(dir.File("report-0.jsonl")));
        std::ranges::transform(lines, lines.begin(), WithoutTimes);
        // The skipped file has its sizes too. The error text of the cut file is taken from the
        // error stream, less the file name in front, so the test asks that both agree and fixes no
        // wording.
        EXPECT_EQ(lines, (std::vector<std::string>{
                             R"({"source":")" + d + R"(a.jpg","copy":")" + d +
                                 R"(a 30x22.jpg","status":"scaled","width":640,"height":480,"copy_width":30,)"
                                 R"("copy_height":22,"bytes":)" +
                                 std::to_string(fs::file_size(dir.File("a 30x22.jpg"))) + R"(,"ms":T,"error":null})",
                             R"({"source":")" + d +
                                 R"(notes.txt","copy":null,"status":"not-image","width":null,"height":null,)"
                                 R"("copy_width":null,"copy_height":null,"bytes":null,"ms":T,"error":null})",
                             R"({"source":")" + d +
                                 R"(cut.jpg","copy":null,"status":"failed","width":null,"height":null,)"
                                 R"("copy_width":null,"copy_height":null,"bytes":null,"ms":T,"error":")" +
                                 Lines(run.Err).at(0).substr(d.size() + std::string("cut.jpg: ").size()) + R"("})",
                             R"({"source":")" + d + R"(b.png","copy":")" + d +
                                 R"(b 30x18.jpg","status":"skipped","width":5,"height":3,"copy_width":30,)"
                                 R"("copy_height":18,"bytes":)" +
                                 std::to_string(fs::file_size(dir.File("b 30x18.jpg"))) + R"(,"ms":T,"error":null})",
                             R"({"counts":{"scaled":1,"skipped":1,"not-image":1,"failed":1},"files":4,"shard":"0/1",...)",
                         }));
        // Without this the next round would skip a.jpg instead of scaling it.
        fs::remove(dir.File("a 30x22.jpg"));
    }
}

TEST(ClusterTask, DryRunPrintsEachShardsFilesAndScalesNone) {
    test::TTempDir dir;
    std::string list;
    for (int i = 0; i < 50; ++i) {
        // Each name ends in a NUL, as --null expects. None of these files exists, which a dry run
        // must not mind.
        list += "p" + std::to_string(i) + ".png" + '\0';
    }
    WriteText(dir.File("list"), list);
    std::set<std::string> seen;
    for (int index = 0; index < 3; ++index) {
        const std::string shard = std::to_string(index) + "/3";
        const TRun run = Scale({"--files-from", dir.File("list"), "--null", "--shard", shard, "--dry-run"});
        EXPECT_EQ(run.Status, 0);
        std::size_t count = 0;
        for (std::size_t start = 0, end; (end = run.Out.find('\0', start)) != std::string::npos; start = end + 1) {
            // The set is shared by the three shards, so a name given out twice fails here, whether
            // within one shard or in two.
            EXPECT_TRUE(seen.insert(run.Out.substr(start, end - start)).second);
            ++count;
        }
        // The summary goes to the error stream, which leaves nothing but names in the output.
        EXPECT_EQ(run.Err, std::to_string(count) + " of 50 files in shard " + shard + "\n");
    }
    // With no name repeated, 50 names mean that the shards together cover the whole list.
    EXPECT_EQ(seen.size(), 50u);
    // The list is still the only file in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 1);
}

TEST(ClusterTask, MistakesEndBeforeAnyFileRuns) {
    test::TTempDir dir;
    test::WriteTestJpeg(dir.File("a.jpg"), 40, 40);
    const std::string a = dir.File("a.jpg");
    const struct {
        std::vector<std::string> Args;
        std::string Text;
        int Status;  // 2 for a wrong command line, 1 for what it names failing
    } cases[] = {
        {{"--null", a}, "--null goes with --files-from", 2},
        {{"--files-from", ""}, "--files-from needs a list (- for standard input)", 2},
        {{"--report", "", a}, "--report needs a file name", 2},
        {{"--shard", "3/3", a}, "--shard 3/3: the index 3 is not below the count 3", 2},
        {{"--files-from", dir.File("none")},
         "the work list " + dir.File("none") + " cannot be read: No such file or directory", 1},
        {{"--report", dir.File("no/report"), a}, "Cannot create file " + dir.File("no/report") + ".", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        const TRun run = Scale(c.Args);
        EXPECT_EQ(run.Status, c.Status);
        // rfind from position 0 is a test for the beginning: the message must come first, and more
        // text may follow it.
        EXPECT_EQ(run.Err.rfind("velmora-cli: " + c.Text + "\n", 0), 0u) << run.Err;
        // Not even a "Busy" line was printed, so no file was begun.
        EXPECT_TRUE(run.Out.empty());
    }
    // Only a.jpg is there: none of the cases left a copy or a report.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 1);

    // /dev/full can be opened, but every write to it fails for lack of space, so this mistake only
    // shows once the report is written.
    const TRun full = Scale({"--report", "/dev/full", a});
    EXPECT_EQ(full.Status, 1);
    EXPECT_EQ(full.Err, "velmora-cli: the report /dev/full could not be written in full\n");
}

}  // namespace
}  // namespace velmora
