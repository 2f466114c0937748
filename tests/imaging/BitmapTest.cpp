/*
 * Exercises TBitmap from the outside: resizing, row access, format conversion and copying, with
 * results compared as raw row bytes. Most tests build a bitmap by setting format and size first,
 * write pixel bytes through Row or ScanLine, act on it, then read the rows back through RowOf.
 * Refused calls go through ExpectInvalidGraphic, which checks the exception type and its exact
 * message. Expected rows are spelled out by hand, so a change in byte order, bit packing or zero
 * filling shows up directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/Bitmap.h"
#include "platform/Exceptions.h"

namespace velmora {
namespace {

// Passes only when the action throws EInvalidGraphic with exactly this message. Returning normally
// is reported as a failure, and any other exception type leaves the helper uncaught and fails the
// running test.
template <typename Action>
void ExpectInvalidGraphic(Action action, const std::string& message) {
    try {
        action();
        ADD_FAILURE() << "no error, expected " << message;
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), message);
    }
}

// A pf24bit bitmap whose pixel bytes count up from 1.
void FillCounting(TBitmap& bitmap) {
    // The counter is one byte and wraps to 0 after 255, so values are unique only up to 85 pixels.
    // The 4 x 3 bitmap filled below needs 36.
    std::uint8_t next = 1;
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (std::uint8_t& b : bitmap.Row(y)) {
            b = next++;
        }
    }
}

std::vector<std::uint8_t> RowOf(const TBitmap& bitmap, int y) {
    const auto row = bitmap.Row(y);
    return {row.begin(), row.end()};
}

TEST(Bitmap, SetSizeKeepsThePixelsThatStillFitAndZeroesTheRest) {
    TBitmap bitmap;
    bitmap.SetSize(4, 3);
    FillCounting(bitmap);
    bitmap.SetSize(2, 5);
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(RowOf(bitmap, 0), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
    // With four pixels a row, row 2 began at byte 2 * 12 + 1 = 25, and its first two pixels
    // survive the cut to width 2.
    EXPECT_EQ(RowOf(bitmap, 2), (std::vector<std::uint8_t>{25, 26, 27, 28, 29, 30}));
    EXPECT_EQ(RowOf(bitmap, 4), std::vector<std::uint8_t>(6, 0));
    // Bytes 7, 8 and 9 once stood in the third column. Narrowing dropped them, so widening must
    // give zeros there.
    bitmap.SetWidth(3);
    bitmap.SetHeight(1);
    EXPECT_EQ(RowOf(bitmap, 0), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 0, 0, 0}));

    ExpectInvalidGraphic([&] { bitmap.SetSize(-1, 3); }, "Invalid image size -1 x 3.");
    EXPECT_EQ(bitmap.Width(), 3);
}

TEST(Bitmap, NarrowingAndWideningAPackedRowLeavesNoStaleBits) {
    // Shrinking inside the last byte must not keep the dropped pixels:
    // widening again has to bring zeros back, not the old ones.
    for (const TPixelFormat format : {TPixelFormat::pf1bit, TPixelFormat::pf4bit}) {
        TBitmap bitmap;
        bitmap.SetPixelFormat(format);
        bitmap.SetSize(10, 2);
        for (int y = 0; y < 2; ++y) {
            for (std::uint8_t& b : bitmap.Row(y)) {
                b = 0xFF;
            }
        }
        // The ninth pixel sits in a byte it shares with the tenth. After the round trip only its
        // own bits may be set: 0x80 at one bit per pixel, 0xF0 at four.
        bitmap.SetSize(9, 2);
        bitmap.SetSize(10, 2);
        const std::vector<std::uint8_t> expected =
            format == TPixelFormat::pf1bit ? std::vector<std::uint8_t>{0xFF, 0x80}
                                           : std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xF0};
        EXPECT_EQ(RowOf(bitmap, 1), expected) << static_cast<int>(format);
    }
}

TEST(Bitmap, ScanLineAddressesRowsAtAConstantDistanceAndChecksTheRow) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf8bit);
    bitmap.SetSize(5, 3);
    const std::ptrdiff_t distance = bitmap.ScanLine(1) - bitmap.ScanLine(0);
    // Five one-byte pixels are padded to the next multiple of four, so rows lie 8 bytes apart.
    EXPECT_EQ(distance, 8);
    EXPECT_EQ(bitmap.ScanLine(2) - bitmap.ScanLine(1), distance);
    EXPECT_EQ(static_cast<std::size_t>(distance), bitmap.RowStride());

    const TBitmap& readOnly = bitmap;
    // At 8 bytes a row, row 1 << 30 lies at offset 2^33, which wraps to 0 in 32 bits. The range
    // check therefore has to look at the row number, not at a computed offset.
    for (const int row : {-1, 3, 1 << 30}) {
        ExpectInvalidGraphic([&] { bitmap.ScanLine(row); }, "Scan line index out of range");
        ExpectInvalidGraphic([&] { readOnly.ScanLine(row); }, "Scan line index out of range");
        ExpectInvalidGraphic([&] { bitmap.Row(row); }, "Scan line index out of range");
    }
    TBitmap empty;
    ExpectInvalidGraphic([&] { empty.ScanLine(0); }, "Scan line index out of range");
}

TEST(Bitmap, PixelFormatConvertsAndRefusesPfCustom) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf8bit);
    bitmap.SetSize(2, 1);
    bitmap.SetPalette(CreatePalette(std::vector<TPaletteEntry>{{10, 20, 30, 0}, {40, 50, 60, 0}}));
    // Pixel 0 keeps index 0 from the zeroed row, so both palette entries show up after widening,
    // each in blue, green, red order.
    bitmap.ScanLine(0)[1] = 1;

    ExpectInvalidGraphic([&] { bitmap.SetPixelFormat(TPixelFormat::pfCustom); }, "Invalid pixel format");
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf8bit);

    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    EXPECT_EQ(bitmap.Width(), 2);
    EXPECT_EQ(RowOf(bitmap, 0), (std::vector<std::uint8_t>{30, 20, 10, 60, 50, 40}));
    EXPECT_TRUE(bitmap.PaletteEntries().empty());

    // The format of an empty bitmap decides what a later size gets.
    TBitmap later;
    later.SetPixelFormat(TPixelFormat::pf15bit);
    later.SetSize(3, 2);
    EXPECT_EQ(later.PixelFormat(), TPixelFormat::pf15bit);
    // Three two-byte pixels make 6 bytes; LineBytes leaves out the padding that RowStride
    // includes.
    EXPECT_EQ(later.LineBytes(), 6u);
    later.ReleaseImage();
    EXPECT_TRUE(later.Empty());
    EXPECT_EQ(later.PixelFormat(), TPixelFormat::pf15bit);
}

TEST(Bitmap, AssignCopiesSizeFormatPaletteAndPixels) {
    TBitmap source;
    source.SetPixelFormat(TPixelFormat::pf4bit);
    source.SetSize(3, 2);
    source.SetPalette(CreatePalette(std::vector<TPaletteEntry>{{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}}));
    // Two pixels share a byte, the left one in the high half: this row holds indexes 1, 2 and 2,
    // and the last low half is unused.
    source.ScanLine(1)[0] = 0x12;
    source.ScanLine(1)[1] = 0x20;

    TBitmap copy;
    // A different size and format beforehand shows that Assign replaces them instead of merging
    // into them.
    copy.SetSize(9, 9);
    copy.Assign(source);
    EXPECT_EQ(copy.Width(), 3);
    EXPECT_EQ(copy.Height(), 2);
    EXPECT_EQ(copy.PixelFormat(), TPixelFormat::pf4bit);
    EXPECT_EQ(copy.PaletteEntries(), source.PaletteEntries());
    EXPECT_EQ(RowOf(copy, 1), RowOf(source, 1));

    // The copy owns its pixels and palette.
    source.ScanLine(1)[0] = 0;
    source.SetPalette(nullptr);
    EXPECT_EQ(RowOf(copy, 1), (std::vector<std::uint8_t>{0x12, 0x20}));
    EXPECT_EQ(copy.PaletteEntries().size(), 3u);
    EXPECT_TRUE(source.PaletteEntries().empty());

    // Self-assignment must not release the pixels before they are copied.
    copy.Assign(copy);
    EXPECT_EQ(copy.Width(), 3);
}

}  // namespace
}  // namespace velmora
