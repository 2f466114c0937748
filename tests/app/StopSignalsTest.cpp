// Ctrl+C or SIGTERM in the middle of a batch: the batch ends after the
// files under way, says how far it got and leaves only whole copies.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CliRun.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// True for data that starts with the JPEG start-of-image marker FF D8 and finishes with the
// end-of-image marker FF D9. A copy cut off while it was being written lacks the closing pair. The
// size test comes first, so an empty or tiny file gives false before any byte is indexed.
bool WholeJpeg(const std::string& path) {
    const std::vector<std::uint8_t> bytes = test::ReadBytes(path);
    return bytes.size() > 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[bytes.size() - 2] == 0xFF &&
           bytes.back() == 0xD9;
}

TEST(StopSignals, EndTheBatchWithOnlyWholeCopiesLeft) {
    constexpr int kFiles = 200;
    // The expected statuses follow the shell's 128 plus signal number: SIGINT is 2, giving 130,
    // and SIGTERM is 15, giving 143.
    const struct {
        int Signal;
        int Status;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Signal);
        const test::TTempDir dir;
        const fs::path images = dir.Path() / "images";
        fs::create_directory(images);
        const std::string first = (images / "p000.jpg").string();
        test::WriteTestJpeg(first, 1600, 1200);
        const std::string report = dir.File("report.jsonl");
        std::vector<std::string> args = {"scale", "--jobs", "2", "--report", report};
        for (int i = 0; i < kFiles; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "p%03d.jpg", i);
            // The other 199 names are hard links to p000.jpg, so one encoded picture makes a batch
            // of 200 sources. Index 0 is skipped because that name exists already.
            if (i > 0) {
                fs::create_hard_link(first, images / name);
            }
            args.push_back((images / name).string());
        }
        const std::string outFile = dir.File("out.txt");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child has its own copy of memory, so its output comes back through a file. _exit
        // ends it without running the destructors and exit handlers it inherited from the test
        // process.
        if (child == 0) {
            const test::TRun run = test::RunCli(args);
            test::WriteText(outFile, run.Out);
            _exit(run.Status);
        }
        // Signalled once the first copy is there; a guard, not a timing claim.
        const std::string firstCopy = (images / "p000 450x337.jpg").string();
        // Polls at most 3000 times for 10 ms, about 30 seconds, so a batch that writes nothing
        // cannot hang the test here.
        for (int wait = 0; wait < 3000 && !fs::exists(firstCopy); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(child, c.Signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child killed outright by the signal fails here: 130 or 143 has to come from its own
        // exit.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.Status);

        int copies = 0;
        for (const auto& entry : fs::directory_iterator(images)) {
            const std::string name = entry.path().filename().string();
            EXPECT_NE(name[0], '.') << name;
            // The height is 450 * 1200 / 1600 = 337.5, cut to 337.
            if (name.ends_with(" 450x337.jpg")) {
                ++copies;
                EXPECT_TRUE(WholeJpeg(entry.path().string())) << name;
            }
        }
        const std::vector<std::uint8_t> printed = test::ReadBytes(outFile);
        const std::string out(printed.begin(), printed.end());
        // The last line: "Stopped after i of 200".
        const std::size_t line = out.rfind("\nStopped after ");
        ASSERT_NE(line, std::string::npos) << out;
        ASSERT_TRUE(out.ends_with(" of 200\n")) << out;
        // 15 is the length of "\nStopped after " and 8 that of " of 200\n", so "\nStopped after 12
        // of 200\n" leaves "12", which must equal the copies found on disk.
        EXPECT_EQ(out.substr(line + 15, out.size() - line - 15 - 8), std::to_string(copies)) << out;
        // A line per copy and no counts: the report reads as a task to run again.
        const std::vector<std::uint8_t> reported = test::ReadBytes(report);
        EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), copies);
        EXPECT_EQ(std::string(reported.begin(), reported.end()).find("\"counts\""), std::string::npos);
        EXPECT_GE(copies, 1);
        // A full 200 would mean the signal came too late to interrupt anything.
        EXPECT_LT(copies, kFiles);
    }
}

}  // namespace
}  // namespace velmora
