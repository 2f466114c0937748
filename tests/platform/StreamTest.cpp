/*
 * Pins down how the streams and the byte cursor behave at their edges: short reads return a count,
 * while exact reads raise when bytes are missing. The memory stream is checked by hand first and
 * then serves as the reference for the buffered file stream. The remaining tests cover the size
 * check made for surfaces and the way WriteFileReplacing keeps the old file and words its errors.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/ByteCursor.h"
#include "platform/Checked.h"
#include "platform/Exceptions.h"
#include "platform/SafeFile.h"
#include "platform/Stream.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

using test::TTempDir;

TEST(MemoryStream, ReadReturnsCountAndReadBufferRaisesAtTheEnd) {
    TMemoryStream s(std::vector<std::uint8_t>{1, 2, 3, 4, 5});
    std::uint8_t buf[8] = {};
    EXPECT_EQ(s.Read(buf, 3), 3u);
    EXPECT_EQ(s.Position(), 3);
    EXPECT_EQ(s.Read(buf, 8), 2u);
    EXPECT_EQ(s.Read(buf, 8), 0u);
    s.SetPosition(2);
    // Takes the bytes 3 and 4 and leaves one, so the ReadBuffer of two below must raise.
    EXPECT_EQ(ReadU16BE(s), 0x0304);
    try {
        s.ReadBuffer(buf, 2);
        FAIL();
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "Stream read error");
    }
    EXPECT_THROW(s.Seek(-1, TSeekOrigin::soBeginning), EReadError);
    s.SetPosition(100);  // past the end is allowed; reads give nothing
    EXPECT_EQ(s.Read(buf, 1), 0u);
    // Remaining stops at 0 here instead of going to 5 - 100 = -95.
    EXPECT_EQ(s.Remaining(), 0);
}

TEST(Stream, PeekLeavesThePositionAndSaysWhetherAllBytesCame) {
    TMemoryStream s(std::vector<std::uint8_t>{1, 2, 3});
    s.SetPosition(1);
    std::uint8_t two[2] = {};
    EXPECT_TRUE(s.Peek(two, 2));
    EXPECT_EQ(two[0], 2);
    EXPECT_EQ(two[1], 3);
    EXPECT_EQ(s.Position(), 1);
    std::uint8_t three[3] = {};
    // Only two bytes follow position 1, so the peek falls short, yet the position must be put back
    // all the same.
    EXPECT_FALSE(s.Peek(three, 3));
    EXPECT_EQ(s.Position(), 1);
}

TEST(FileStream, OpensFilesButNotFoldersOrMissingPaths) {
    TTempDir dir;
    test::WriteBytes(dir.File("a.bin"), {9, 8, 7});
    TFileStream s(dir.File("a.bin"), TFileMode::fmOpenRead);
    EXPECT_EQ(s.Size(), 3);
    EXPECT_EQ(ReadU8(s), 9);
    EXPECT_EQ(s.Remaining(), 2);

    // Linux lets a folder be opened for reading, so a successful open alone does not prove that
    // the path is a file.
    for (const std::string& path : {dir.Path().string(), dir.File("missing")}) {
        try {
            TFileStream bad(path, TFileMode::fmOpenRead);
            FAIL() << path;
        } catch (const EFOpenError& e) {
            EXPECT_EQ(e.Message(), "Cannot open file " + path);
        }
    }
}

// The file stream reads through a buffer; whatever mix of reads and seeks
// crosses its edges, it must give what the memory stream gives.
TEST(FileStream, ReadsAndSeeksAcrossItsBufferLikeAMemoryStream) {
    TTempDir dir;
    std::vector<std::uint8_t> bytes(200'003);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // With i * 7 alone, bytes 65536 apart would be equal and data from a wrong block could go
        // unnoticed. The added i / 251 tells them apart: index 0 gives 0, index 65536 gives 5.
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    test::WriteBytes(dir.File("big.bin"), bytes);
    TFileStream file(dir.File("big.bin"), TFileMode::fmOpenRead);
    TMemoryStream memory(bytes);

    struct TStep {
        std::int64_t Offset;
        TSeekOrigin Origin;
        std::size_t Count;
    };
    // Each step starts where the previous one ended, so their order matters. The first two end at
    // 65535, and going back 20 then reads 65515 to 65554. The 140'000 step starts at 70000 and
    // gets only the 130003 bytes left. The last one reads nothing and leaves position 3 for the
    // seek check after the loop.
    const TStep steps[] = {
        {0, TSeekOrigin::soCurrent, 5},          {0, TSeekOrigin::soCurrent, 65'530},  // ends past the buffer
        {-20, TSeekOrigin::soCurrent, 40},       // back into the previous buffer
        {70'000, TSeekOrigin::soBeginning, 1},   {-1, TSeekOrigin::soCurrent, 140'000},  // large, straight through
        {-10, TSeekOrigin::soEnd, 100},          // runs out at the end
        {5, TSeekOrigin::soEnd, 4},              // past the end: nothing
        {65'535, TSeekOrigin::soBeginning, 2},   {131'071, TSeekOrigin::soBeginning, 65'537},
        {3, TSeekOrigin::soBeginning, 0},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Offset);
        ASSERT_EQ(file.Seek(step.Offset, step.Origin), memory.Seek(step.Offset, step.Origin));
        // Both buffers start with the same filler and are compared whole, so a byte written beyond
        // the returned count shows up as well.
        std::vector<std::uint8_t> fromFile(step.Count, 0xEE);
        std::vector<std::uint8_t> fromMemory(step.Count, 0xEE);
        ASSERT_EQ(file.Read(fromFile.data(), step.Count), memory.Read(fromMemory.data(), step.Count));
        EXPECT_EQ(fromFile, fromMemory);
        EXPECT_EQ(file.Position(), memory.Position());
    }
    EXPECT_THROW(file.Seek(-1, TSeekOrigin::soBeginning), EReadError);
    EXPECT_THROW(file.Seek(-4, TSeekOrigin::soCurrent), EReadError);  // from 3
    file.SetPosition(199'999);
    // Four bytes are left from 199999, one fewer than asked for.
    EXPECT_THROW(file.ReadBuffer(bytes.data(), 5), EReadError);
    EXPECT_EQ(file.Size(), 200'003);
}

TEST(ByteCursor, ReadsInBothByteOrdersAndNeverPastTheEnd) {
    const std::uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    TByteCursor c(bytes);
    EXPECT_EQ(c.U16LE(), 0x0201);
    EXPECT_EQ(c.U16BE(), 0x0304);
    EXPECT_EQ(c.Remaining(), 1u);
    EXPECT_THROW(c.U16LE(), EReadError);
    EXPECT_EQ(c.Position(), 4u);  // a failed read consumes nothing
    EXPECT_EQ(c.U8(), 5);
    // The cursor stands at the end after U8, so even a skip of one byte must raise.
    EXPECT_THROW(c.Skip(1), EReadError);
    TByteCursor d(bytes);
    EXPECT_EQ(d.U32LE(), 0x04030201u);
    d.Seek(1);
    EXPECT_EQ(d.U32BE(), 0x02030405u);
}

TEST(SurfaceLimits, RejectHugeOrOverflowingSizes) {
    EXPECT_NO_THROW(CheckSurfaceSize(16384, 16384, 24));
    EXPECT_THROW(CheckSurfaceSize(65535, 65535, 8), EInvalidGraphic);  // pixel count over the limit
    // The pixel count still fits into 64 bits, but multiplied by 4 bytes per pixel it would wrap
    // around, so the check must not rely on that product.
    EXPECT_THROW(CheckSurfaceSize(0xFFFFFFFFu, 0xFFFFFFFFu, 32), EInvalidGraphic);
    // Cut to 32 bits this width would be 0 and look harmless.
    EXPECT_THROW(CheckSurfaceSize(std::uint64_t{1} << 40, 1, 24), EInvalidGraphic);
    try {
        CheckSurfaceSize(100000, 100000, 24);
        FAIL();
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), "Image of 100000 x 100000 pixels is too large to load.");
    }
}

TEST(WriteFileReplacing, ReplacesOnlyAfterACompleteWrite) {
    TTempDir dir;
    const std::string target = dir.File("out.jpg");
    test::WriteBytes(target, {1, 2, 3});

    EXPECT_THROW(WriteFileReplacing(target,
                                    [](TStream& s) {
                                        const std::uint8_t half[] = {7, 7};
                                        s.WriteBuffer(half, 2);
                                        // Must arrive as EWriteError; a failure inside the writer
                                        // is not turned into EFCreateError.
                                        throw EWriteError("Stream write error");
                                    }),
                 EWriteError);
    EXPECT_EQ(test::ReadBytes(target), (std::vector<std::uint8_t>{1, 2, 3}));
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);

    // The new content is shorter than the old, so overwriting in place would leave a trailing 3.
    WriteFileReplacing(target, [](TStream& s) {
        const std::uint8_t data[] = {4, 5};
        s.WriteBuffer(data, 2);
    });
    EXPECT_EQ(test::ReadBytes(target), (std::vector<std::uint8_t>{4, 5}));
}

TEST(WriteFileReplacing, ReportsTheTargetNameWhenTheFolderTakesNoFile) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root may write into read-only folders";
    }
    TTempDir dir;
    chmod(dir.Path().c_str(), 0555);
    const std::string target = dir.File("out.jpg");
    try {
        // The writer does nothing, so the error can only come from creating the file. It must name
        // the target, not a temporary the user never asked for.
        WriteFileReplacing(target, [](TStream&) {});
        FAIL();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Cannot create file " + target + ". Permission denied");
    }
}

TEST(WriteFileReplacing, ReportsTheTargetNameWhenTheFolderIsMissing) {
    TTempDir dir;
    const std::string target = dir.File("no/such/folder/out.jpg");
    try {
        // Missing parent folders are reported, not created.
        WriteFileReplacing(target, [](TStream&) {});
        FAIL();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Cannot create file " + target + ". No such file or directory");
    }
}

}  // namespace
}  // namespace velmora
