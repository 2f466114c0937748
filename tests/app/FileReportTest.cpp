/*
 * Pins two text rules of the file report by exact output: how a path's raw bytes become a JSON
 * string, and how the shard number enters the report's own path.
 */
#include <gtest/gtest.h>

#include "app/FileReport.h"

namespace velmora {
namespace {

TEST(FileReport, PathsBecomeJsonStringsThatGiveTheirBytesBack) {
    const struct {
        std::string Bytes;
        std::string Json;
    } cases[] = {
        {"/data/a b.tif", R"("/data/a b.tif")"},
        {R"(say "x" \ y)", R"("say \"x\" \\ y")"},
        {std::string("tab\tnl\ncr\r\x01\x7f", 12), R"("tab\u0009nl\u000acr\u000d\u0001\u007f")"},
        {"Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x93\xb7", "\"Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x93\xb7\""},
        {"latin1 \xe9t\xe9", R"("latin1 \udce9t\udce9")"},
        {"cut \xe2\x82", R"("cut \udce2\udc82")"},
        {"overlong \xc0\xaf \xe0\x80\xaf", R"("overlong \udcc0\udcaf \udce0\udc80\udcaf")"},
        {"surrogate \xed\xa0\x80", R"("surrogate \udced\udca0\udc80")"},
        {"past U+10FFFF \xf4\x90\x80\x80", R"("past U+10FFFF \udcf4\udc90\udc80\udc80")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Json);
        EXPECT_EQ(JsonString(c.Bytes), c.Json);
    }
}

TEST(FileReport, PercentJBecomesTheShard) {
    EXPECT_EQ(ReportPathFor("run/report-%j.jsonl", 12), "run/report-12.jsonl");
    EXPECT_EQ(ReportPathFor("%j-%j", 3), "3-3");
    // A doubled percent is taken as a pair first, so %%j gives a literal %j and not %5; an unknown
    // %x and a trailing % stay as written.
    EXPECT_EQ(ReportPathFor("100%%-%%j-%x-%", 5), "100%-%j-%x-%");
}

}  // namespace
}  // namespace velmora
