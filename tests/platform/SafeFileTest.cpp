/*
 * Drives WriteFileReplacing through real files and checks what is left in the folder: the new
 * bytes after success, the old ones after a failure, and no stray temporary. Tests that loop over
 * kNamings hold both kinds of temporary file to the same results and error text. WriteData wraps a
 * byte array in the writer callback, CreateError turns a refusal into comparable text, and Names
 * shows leftovers that reading the target alone would miss.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/SafeFile.h"
#include "support/ChildProcess.h"
#include "support/FileSystemFaults.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::TTempDir;

const TTempNaming kNamings[] = {TTempNaming::Unnamed, TTempNaming::Named};

std::string NamingText(TTempNaming naming) {
    return naming == TTempNaming::Unnamed ? "unnamed" : "named";
}

void WriteData(const std::string& target, const Bytes& data, TTempNaming naming) {
    WriteFileReplacing(target, [&](TStream& s) { s.WriteBuffer(data.data(), data.size()); }, naming);
}

// The message WriteFileReplacing raised, or "" when it did not.
std::string CreateError(const std::string& target, const Bytes& data, TTempNaming naming) {
    // Only EFCreateError becomes text; any other exception escapes and fails the calling test, so
    // a wrong type cannot pass as success.
    try {
        WriteData(target, data, naming);
    } catch (const EFCreateError& e) {
        return e.Message();
    }
    return {};
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in no defined order, and the callers compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// The temporary file takes no room in the name: any copy name the folder
// can hold is written, a longer one is refused with the reason.
TEST(WriteFileReplacing, WritesEveryNameTheFolderCanHold) {
    const struct {
        std::size_t NameBytes;
        bool Fits;
    } cases[] = {{250, true}, {255, true}, {256, false}};
    for (const TTempNaming naming : kNamings) {
        for (const auto& c : cases) {
            TTempDir dir;
            // The suffix is 11 bytes, so the name has exactly NameBytes: 255 gives 244 letters
            // plus the suffix. That is the usual Linux limit for one path component and leaves no
            // room for a temporary name made by lengthening the target's.
            const std::string name = std::string(c.NameBytes - 11, 'n') + " 450x13.jpg";
            const std::string target = dir.File(name);
            const std::string error = CreateError(target, {1, 2, 3}, naming);
            SCOPED_TRACE(NamingText(naming) + ", " + std::to_string(c.NameBytes) + " bytes");
            if (c.Fits) {
                EXPECT_EQ(error, "");
                EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{name});
                EXPECT_EQ(test::ReadBytes(target), (Bytes{1, 2, 3}));
            } else {
                EXPECT_EQ(error, "Cannot create file " + target + ". File name too long");
                EXPECT_TRUE(Names(dir.Path()).empty());
            }
        }
    }
}

TEST(WriteFileReplacing, ReplacesWholeOrNotAtAllWhicheverTemporaryItUses) {
    for (const TTempNaming naming : kNamings) {
        SCOPED_TRACE(NamingText(naming));
        TTempDir dir;
        const std::string target = dir.File("out.jpg");
        WriteData(target, {1, 2, 3}, naming);
        // The writer fails after two bytes have gone out. Its own exception must reach the caller,
        // not an EFCreateError, and the earlier three bytes must still be there.
        EXPECT_THROW(WriteFileReplacing(
                         target,
                         [](TStream& s) {
                             s.WriteBuffer("ab", 2);
                             throw EInvalidGraphic("broken");
                         },
                         naming),
                     EInvalidGraphic);
        EXPECT_EQ(test::ReadBytes(target), (Bytes{1, 2, 3}));
        // Large enough to pass the write buffer, and rewound as the PPM writer does.
        Bytes large(600 * 1024, 9);
        WriteFileReplacing(
            target,
            [&](TStream& s) {
                s.WriteBuffer(large.data(), large.size());
                // Writing one byte after the rewind must change only the first of the 614400 bytes
                // and leave the length alone.
                s.SetPosition(0);
                s.WriteBuffer("x", 1);
            },
            naming);
        large[0] = 'x';
        EXPECT_EQ(test::ReadBytes(target), large);
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.jpg"});
        struct stat info {};
        ASSERT_EQ(stat(target.c_str(), &info), 0);
        // umask can only be read by setting it, so it goes to 0 and straight back. The result must
        // have the mode of an ordinarily created file, such as 0644 under a mask of 022.
        const mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
    }
}

// A killed run's short-named temporaries go when the folder is next
// written through a named temporary; young ones and other names stay.
TEST(WriteFileReplacing, RemovesStaleTemporariesOfItsOwnPattern) {
    TTempDir dir;
    const std::vector<std::string> stale = {".velmora-0123abcd.part", ".velmora-ffffffff.part"};
    // The first name fits the pattern but stays young; the other three are made old below but miss
    // the pattern through a non-hex middle, a prefix or an extra suffix. Age and name are thus
    // each tested alone.
    const std::vector<std::string> kept = {".velmora-00000001.part", ".velmora-notes.part", "a.velmora-01234567.part",
                                           ".velmora-0123abcd.part.jpg"};
    for (const std::string& name : stale) {
        test::WriteBytes(dir.File(name), {1});
    }
    for (const std::string& name : kept) {
        test::WriteBytes(dir.File(name), {1});
    }
    const timespec twoDaysAgo[2] = {{time(nullptr) - 2 * 86400, 0}, {time(nullptr) - 2 * 86400, 0}};
    for (const std::string& name : {stale[0], stale[1], kept[1], kept[2], kept[3]}) {
        ASSERT_EQ(utimensat(AT_FDCWD, dir.File(name).c_str(), twoDaysAgo, 0), 0);
    }
    WriteData(dir.File("out.jpg"), {5}, TTempNaming::Named);
    std::vector<std::string> expected = kept;
    expected.push_back("out.jpg");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(dir.Path()), expected);
}

TEST(WriteFileReplacing, FullDiskNamesTheReasonAndKeepsTheOldCopy) {
    for (const TTempNaming naming : kNamings) {
        SCOPED_TRACE(NamingText(naming));
        // Each naming gets a fresh disk, so space used in one round cannot affect the next. The
        // 1000-byte copy fits into 256 KiB, the 400 KiB one cannot.
        const test::TSmallDisk disk(256 * 1024);
        if (!disk.Mounted()) {
            GTEST_SKIP() << "mounting a small tmpfs needs root";
        }
        const std::string target = disk.File("out.jpg");
        WriteData(target, Bytes(1000, 1), naming);
        EXPECT_EQ(CreateError(target, Bytes(400 * 1024, 2), naming),
                  "Cannot create file " + target + ". No space left on device");
        EXPECT_EQ(test::ReadBytes(target), Bytes(1000, 1));
        EXPECT_EQ(Names(disk.Path()), std::vector<std::string>{"out.jpg"});
    }
}

TEST(WriteFileReplacing, ReadOnlyDiskNamesTheReason) {
    const test::TSmallDisk disk(64 * 1024);
    if (!disk.Mounted()) {
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    const std::string target = disk.File("out.jpg");
    // The old copy has to be written before the mount turns read-only.
    WriteData(target, {1}, TTempNaming::Unnamed);
    ASSERT_TRUE(disk.MakeReadOnly());
    for (const TTempNaming naming : kNamings) {
        EXPECT_EQ(CreateError(target, {2}, naming), "Cannot create file " + target + ". Read-only file system")
            << NamingText(naming);
    }
    EXPECT_EQ(test::ReadBytes(target), (Bytes{1}));
}

TEST(WriteFileReplacing, FolderWithoutWritePermissionNamesTheReason) {
    TTempDir dir;
    fs::permissions(dir.Path(), fs::perms::all);  // others pass through to the folder below
    const fs::path locked = dir.Path() / "locked";
    fs::create_directory(locked);
    const std::string target = (locked / "out.jpg").string();
    WriteData(target, {1}, TTempNaming::Unnamed);
    // Without a write bit, entries can still be listed and reached but not added or renamed, so
    // the old copy had to be written first.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    for (const TTempNaming naming : kNamings) {
        // Root ignores the missing write bit, so the attempt runs unprivileged and hands back its
        // message.
        EXPECT_EQ(test::RunUnprivileged([&] { return CreateError(target, {2}, naming); }),
                  "Cannot create file " + target + ". Permission denied")
            << NamingText(naming);
    }
    EXPECT_EQ(test::ReadBytes(target), (Bytes{1}));
}

}  // namespace
}  // namespace velmora
