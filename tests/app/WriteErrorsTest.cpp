// Copies that cannot be written: the message names the copy and the
// system's reason, earlier copies stay whole and --keep-going counts the
// failures. Copy names up to the file system's limit are written.

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CliRun.h"
#include "support/FileSystemFaults.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(WriteErrors, CopyNamesUpToTheLimitAreWritten) {
    // The limit on one name is 255 bytes: 245 + 10 just fits and 246 + 10 = 256 does not. The
    // source with its ".jpg" is only 250 bytes long in that last case, so it is the copy that
    // fails and not the input.
    const struct {
        std::size_t StemBytes;  // the copy's name is 10 bytes longer: " 40x30.jpg"
        bool Fits;
    } cases[] = {{240, true}, {245, true}, {246, false}};
    for (const auto& c : cases) {
        const test::TTempDir dir;
        const std::string stem = dir.File(std::string(c.StemBytes, 'n'));
        test::WriteTestJpeg(stem + ".jpg", 64, 48);
        const test::TRun run = test::Scale({"--width", "40", stem + ".jpg"});
        SCOPED_TRACE(c.StemBytes);
        if (c.Fits) {
            EXPECT_EQ(run.Status, 0) << run.Err;
            EXPECT_TRUE(fs::is_regular_file(stem + " 40x30.jpg"));
            // Exactly the source and its copy: a leftover temporary file would make it three. In
            // the failing case below only the source may remain.
            EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 2);
        } else {
            EXPECT_EQ(run.Status, 1);
            EXPECT_EQ(run.Err, stem + ".jpg: Cannot create file " + stem + " 40x30.jpg. File name too long.\n");
            EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 1);
        }
    }
}

// Room for the first two copies and not the third: the batch goes on and
// counts, the two written stay as written.
TEST(WriteErrors, FullDiskKeepsEarlierCopiesAndCounts) {
    const test::TSmallDisk disk(1024 * 1024);
    if (!disk.Mounted()) {
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    const test::TTempDir sources;
    const test::TTempDir reference;
    std::vector<std::string> files;
    for (const char* name : {"a1.jpg", "a2.jpg", "a3.jpg", "a4.jpg"}) {
        files.push_back(sources.File(name));
        test::WriteTestJpeg(files.back(), 1600, 1200, 95);
    }
    // This first run goes to a folder with enough space. It supplies the sizes from which the
    // small disk is filled and the bytes its copies are compared with.
    std::vector<std::string> args = {"--keep-going", "--output-dir", reference.Path().string()};
    args.insert(args.end(), files.begin(), files.end());
    ASSERT_EQ(test::Scale(args).Status, 0);
    const auto copyBytes = [&](const char* stem) { return test::ReadBytes(reference.File(std::string(stem) + " 450x337.jpg")); };
    // Space on the disk is counted in whole pages of 4096 bytes, so a copy of 5000 bytes takes
    // 8192.
    const auto pages = [](std::size_t bytes) { return (bytes + 4095) / 4096 * 4096; };
    const std::size_t room = pages(copyBytes("a1").size()) + pages(copyBytes("a2").size());
    // Once a1 and a2 are written, one page is left of the room set up below. a3 must need more
    // than that page, or it would fit and the expected failure would not occur.
    ASSERT_GT(copyBytes("a3").size(), 4096u);

    struct statvfs space {};
    ASSERT_EQ(statvfs(disk.Path().c_str(), &space), 0);
    // The filler takes all free space but the pages of the first two copies and one more.
    test::WriteBytes(disk.File("filler"), std::vector<std::uint8_t>(space.f_bavail * space.f_bsize - room - 4096));
    ASSERT_EQ(statvfs(disk.Path().c_str(), &space), 0);
    // Confirms that the filler left exactly the intended space, since the outcome of the run
    // depends on it.
    ASSERT_EQ(space.f_bavail * space.f_bsize, room + 4096);

    // Index 2 is the folder after --output-dir; the other arguments stay the same, so the two runs
    // differ only in where the copies go.
    args[2] = disk.Path().string();
    const test::TRun run = test::Scale(args);
    EXPECT_EQ(run.Status, 1);
    EXPECT_TRUE(run.Out.ends_with("2 scaled, 0 not images, 2 failed\n")) << run.Out;
    for (const char* stem : {"a3", "a4"}) {
        EXPECT_TRUE(Contains(run.Err, sources.File(std::string(stem) + ".jpg") + ": Cannot create file " +
                                          disk.File(std::string(stem) + " 450x337.jpg") +
                                          ". No space left on device.\n"))
            << run.Err;
    }
    // The copies made before the disk filled up must match the reference run byte for byte.
    for (const char* stem : {"a1", "a2"}) {
        EXPECT_EQ(test::ReadBytes(disk.File(std::string(stem) + " 450x337.jpg")), copyBytes(stem)) << stem;
    }
    // The filler and two copies; the failed writes may leave no partial file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(disk.Path()), {}), 3);
}

TEST(WriteErrors, ReadOnlyFolderNamesTheReasonForEveryFile) {
    const test::TSmallDisk disk(1024 * 1024);
    if (!disk.Mounted()) {
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    test::WriteTestJpeg(disk.File("a.jpg"), 64, 48);
    test::WriteTestJpeg(disk.File("b.jpg"), 64, 48);
    // The sources have to be written before this call, because nothing can be created on the disk
    // afterwards.
    ASSERT_TRUE(disk.MakeReadOnly());
    const test::TRun run = test::Scale({"--keep-going", disk.File("a.jpg"), disk.File("b.jpg")});
    EXPECT_EQ(run.Status, 1);
    EXPECT_TRUE(run.Out.ends_with("0 scaled, 0 not images, 2 failed\n")) << run.Out;
    // The whole error text is compared, so both messages must appear, in argument order and with
    // nothing in between. The 64x48 sources are enlarged to the width 450, and 450 * 48 / 64 =
    // 337.5 is cut to 337.
    EXPECT_EQ(run.Err, disk.File("a.jpg") + ": Cannot create file " + disk.File("a 450x337.jpg") +
                           ". Read-only file system.\n" + disk.File("b.jpg") + ": Cannot create file " +
                           disk.File("b 450x337.jpg") + ". Read-only file system.\n");
}

}  // namespace
}  // namespace velmora
