/*
 * Pins the exact results of message formatting, error box text, integer parsing and file name
 * splitting, with the edge cases that are easy to change by accident. Each test passes literals to
 * free functions and shares no state, so the order of the tests does not matter.
 */
#include <gtest/gtest.h>

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace velmora {
namespace {

TEST(FormatMessage, FillsPlaceholdersInOrder) {
    EXPECT_EQ(FormatMessage("Cannot open file %s", {"/tmp/x y"}), "Cannot open file /tmp/x y");
    EXPECT_EQ(FormatMessage("JPEG error #%d", {53}), "JPEG error #53");
    // A doubled percent sign gives a single one and takes no argument, so two arguments fill this
    // text.
    EXPECT_EQ(FormatMessage("%s and %d%%", {"a", -4}), "a and -4%");
    // A placeholder without argument stays as it is.
    EXPECT_EQ(FormatMessage("%s %s", {"one"}), "one %s");
}

TEST(ErrorBoxText, AppendsFullStopOnlyAfterCharactersSortingAfterDot) {
    EXPECT_EQ(ErrorBoxText("Cannot open file /a/b"), "Cannot open file /a/b.");
    EXPECT_EQ(ErrorBoxText("Done."), "Done.");
    EXPECT_EQ(ErrorBoxText("ends with space "), "ends with space ");  // ' ' sorts before '.'
    EXPECT_EQ(ErrorBoxText("value)"), "value)");                      // ')' sorts before '.'
    EXPECT_EQ(ErrorBoxText("path/"), "path/.");                       // '/' sorts after '.'
    EXPECT_EQ(ErrorBoxText(""), "");
}

TEST(StrToInt, AcceptsTheClassLibrarySpellings) {
    // The lowest value is spelled -2147483647 - 1 because the literal 2147483648 does not fit an
    // int.
    const struct {
        const char* Text;
        int Value;
    } cases[] = {{"450", 450}, {"  12", 12}, {"+7", 7}, {"-5", -5}, {"$1F", 31}, {"0x10", 16}, {"0", 0},
                 {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(StrToInt(c.Text), c.Value) << c.Text;
    }
}

TEST(StrToInt, RejectsEverythingElseWithTheQuotedText) {
    // Blanks may lead but not follow, 2147483648 is one past the largest int, and 45O ends in a
    // letter, not a zero.
    for (const char* text : {"abc", "", " ", "12 ", "1.5", "2147483648", "-", "0x", "45O"}) {
        try {
            StrToInt(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), std::string("'") + text + "' is not a valid integer value");
        }
    }
}

TEST(FileNameParts, ExtensionIsTheTextFromTheLastDotOfTheName) {
    EXPECT_EQ(ExtractFileExt("/p/a.png.png"), ".png");
    EXPECT_EQ(ExtractFileExt("/p/report.2024 final"), ".2024 final");
    // The only dot belongs to the folder, so the name has no extension.
    EXPECT_EQ(ExtractFileExt("/p.d/scan"), "");
    EXPECT_EQ(ExtractFilePath("/p/q/x.gif"), "/p/q/");
    EXPECT_EQ(ExtractFileName("/p/q/x.gif"), "x.gif");
    EXPECT_EQ(ExtractFilePath("x.gif"), "");
}

}  // namespace
}  // namespace velmora
