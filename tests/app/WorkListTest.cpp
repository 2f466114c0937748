/*
 * Checks how command-line arguments and a list file become the sequence of files to work on, which
 * list files are refused, and how the sequence is split into shards. Each test builds a small tree
 * in its own temporary folder, fills a TWorkListOptions and runs it through Files, which gathers
 * what ForEachWorkFile hands to its callback. Several tests change one option and run the same
 * object again, so the fields set earlier still apply in the later runs. Expected lists are
 * compared in order, not as sets.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "app/WorkList.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Keeps the names in the order of the callbacks. An EWorkList raised during the walk passes
// through to the caller, and the names gathered so far are dropped with the vector.
std::vector<std::string> Files(const TWorkListOptions& options) {
    std::vector<std::string> files;
    ForEachWorkFile(options, [&](std::string&& file) { files.push_back(std::move(file)); });
    return files;
}

using test::WriteText;

TEST(WorkList, EntriesFromTheListsFolderWithFoldersWalked) {
    test::TTempDir dir;
    fs::create_directories(dir.Path() / "lists");
    fs::create_directories(dir.Path() / "lists/box/inner");
    fs::create_directories(dir.Path() / "lists/box/.hidden");
    // b.tif is created before a.tif, yet a.tif is expected first, so the walk has to sort. The
    // file in .hidden and the file .e.tif must not turn up in any expected list.
    for (const char* name : {"lists/box/b.tif", "lists/box/a.tif", "lists/box/inner/c.tif", "lists/box/.hidden/d.tif",
                             "lists/box/.e.tif"}) {
        WriteText(dir.File(name), "x");
    }
    // Relative entries are resolved against the folder that holds the list, hence this prefix on
    // them; the entry /abs/two.png stays as it is, though no such file exists.
    const std::string l = dir.File("lists") + "/";
    // Texts with NUL bytes carry an explicit length, 20 and 7, because a plain literal would end
    // at its first NUL. The cases also cover empty entries, which yield nothing, and a last line
    // without a line break, which still counts.
    const struct {
        const char* Name;
        std::string Text;
        bool Null;
        std::vector<std::string> Expected;
    } cases[] = {
        {"lines", "one.png\n\n/abs/two.png\nbox\nlast.png", false,
         {l + "one.png", "/abs/two.png", l + "box/a.tif", l + "box/b.tif", l + "box/inner/c.tif", l + "last.png"}},
        {"NUL-ended names may hold line breaks", std::string("a\nb.png\0\0box/inner/\0", 20), true,
         {l + "a\nb.png", l + "box/inner/c.tif"}},
        {"a line break is part of a NUL-ended name", std::string("x.png\n\0", 7), true, {l + "x.png\n"}},
        {"blanks and carriage returns belong to the name", " x.png\r\n", false, {l + " x.png\r"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteText(dir.File("lists/list"), c.Text);
        TWorkListOptions options;
        options.ListPath = dir.File("lists/list");
        options.NullSeparated = c.Null;
        EXPECT_EQ(Files(options), c.Expected);
    }
}

TEST(WorkList, ArgumentsComeFirstAndAreWalkedOnlyWhenRecursive) {
    test::TTempDir dir;
    fs::create_directories(dir.Path() / "box");
    WriteText(dir.File("box/a.tif"), "x");
    WriteText(dir.File("list"), "z.png\n");
    TWorkListOptions options;
    options.Arguments = {dir.File("box")};
    options.ListPath = dir.File("list");
    // The folder given as an argument comes back unopened, while the list's relative entry gains
    // the folder of the list.
    EXPECT_EQ(Files(options), (std::vector<std::string>{dir.File("box"), dir.File("z.png")}));
    options.Recursive = true;
    // Recursive replaces the folder by the file inside it, and the arguments still come before the
    // list.
    EXPECT_EQ(Files(options), (std::vector<std::string>{dir.File("box/a.tif"), dir.File("z.png")}));
}

TEST(WorkList, BadListsAreRefusedWithTheirLine) {
    test::TTempDir dir;
    const std::string list = dir.File("list");
    // Counting starts at 1, and the message says "line" or "entry" depending on the separator. The
    // first text is 14 bytes long, 6 for "a.png\n" and 8 for the line with the NUL. The long
    // entries are one byte over the limit and have no terminator, so they must be refused without
    // an end ever being seen.
    const struct {
        const char* Name;
        std::string Text;
        bool Null;
        std::string Message;
    } cases[] = {
        {"NUL in a line", std::string("a.png\nb\0c.png\n", 14), false,
         "line 2 of the work list " + list + " holds a NUL byte (a list written by find -print0 needs --null)"},
        {"endless line", "a.png\n" + std::string(kMaxListEntryBytes + 1, 'x'), false,
         "line 2 of the work list " + list + " is longer than 65536 bytes"},
        {"endless entry", std::string(kMaxListEntryBytes + 1, 'x'), true,
         "entry 1 of the work list " + list + " is longer than 65536 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteText(list, c.Text);
        TWorkListOptions options;
        options.ListPath = list;
        options.NullSeparated = c.Null;
        try {
            Files(options);
            // Reached only when the list was accepted without an exception.
            ADD_FAILURE() << "read";
        } catch (const EWorkList& e) {
            EXPECT_EQ(e.what(), c.Message);
        }
    }
    TWorkListOptions missing;
    missing.ListPath = dir.File("none");
    EXPECT_THROW(Files(missing), EWorkList);
    // A folder given as the list must raise the same exception type as a list that does not exist.
    missing.ListPath = dir.Path().string();
    EXPECT_THROW(Files(missing), EWorkList);
}

// Shards go by the path as written: adding entries anywhere, or reading the
// same list from another folder, moves no file to another task, and the
// files below a folder entry are spread like any other.
TEST(WorkList, ShardsHoldWhatTheirPathsAsWrittenSay) {
    test::TTempDir dir;
    // Both folders get the same 40 files under box, so the entry "box" expands to the same
    // relative paths whichever folder the list is read from.
    for (const char* folder : {"a", "b"}) {
        fs::create_directories(dir.Path() / folder / "box");
        for (int i = 0; i < 40; ++i) {
            WriteText(dir.File(folder + std::string("/box/p") + std::to_string(i) + ".tif"), "x");
        }
    }
    std::string before;
    std::string after;
    for (int i = 0; i < 100000; ++i) {
        const std::string entry = "scans/f" + std::to_string(i / 500) + "/s" + std::to_string(i) + ".tif\n";
        before += entry;
        after += entry;
        if (i % 100 == 0) {
            after += "added/n" + std::to_string(i) + ".tif\n";  // 1,000 new entries between the old ones
        }
    }
    before += "box\n";
    // The extra first line shifts every old entry by one, and the entries added in the loop shift
    // later ones further. Shards dealt out by position would therefore differ between the two
    // lists.
    after = "added/first.tif\n" + after + "box\n";
    WriteText(dir.File("a/before"), before);
    WriteText(dir.File("a/after"), after);
    WriteText(dir.File("b/before"), before);  // same entries, found elsewhere

    constexpr std::uint64_t kCount = 7;
    std::set<std::string> seen;
    for (std::uint64_t index = 0; index < kCount; ++index) {
        SCOPED_TRACE(index);
        TWorkListOptions options;
        options.Shard = {index, kCount};
        options.ListPath = dir.File("a/before");
        const std::vector<std::string> old = Files(options);
        options.ListPath = dir.File("a/after");
        std::vector<std::string> grown = Files(options);
        // With the added entries taken out, the remaining files must equal the old shard, in the
        // same order.
        std::erase_if(grown, [](const std::string& file) { return file.find("/added/") != std::string::npos; });
        EXPECT_EQ(grown, old);
        options.ListPath = dir.File("b/before");
        std::vector<std::string> moved = Files(options);
        for (std::string& file : moved) {
            // The two runs should differ only in the folder in front, so putting /a/ for /b/ makes
            // them comparable entry by entry.
            file.replace(file.find("/b/"), 3, "/a/");
        }
        EXPECT_EQ(moved, old);
        for (const std::string& file : old) {
            // seen is kept across all seven shards, so an insert that reports false means that an
            // earlier shard, or this one, already had the file.
            EXPECT_TRUE(seen.insert(file).second) << file << " is in two shards";
        }
        EXPECT_LT(std::ranges::count_if(old, [](const std::string& f) { return f.find("/box/") != std::string::npos; }),
                  40)
            << "the folder's files all went to one task";
    }
    // Together with the duplicate check above, the full total shows that each file is in exactly
    // one shard: none is lost and none is done twice.
    EXPECT_EQ(seen.size(), 100000u + 40u);
    EXPECT_EQ(std::ranges::count_if(seen, [](const std::string& f) { return f.find("/box/") != std::string::npos; }),
              40);
}

}  // namespace
}  // namespace velmora
