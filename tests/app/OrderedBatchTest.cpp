#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/OrderedBatch.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

class TRecordingSink final : public TBatchSink {
public:
    void Status(const std::string& line) override { Lines.push_back(line); }
    void Finished(std::size_t index, const std::string&, const TFileOutcome& outcome) override {
        Order.push_back(index);
        Results.push_back(outcome.Result);
    }

    std::vector<std::string> Lines;
    std::vector<std::size_t> Order;
    std::vector<TFileResult> Results;
};

// A machine that gives a batch fewer threads than it asks for (none, or
// one) still scales every file, in order, and reports each.
TEST(OrderedBatch, RunsWithTheThreadsItGets) {
    const test::TTempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 5; ++i) {
        files.push_back(dir.File("p" + std::to_string(i) + ".jpg"));
        test::WriteTestJpeg(files.back(), 120 + 10 * i, 90);
    }
    TScaleSettings settings;
    settings.SizeText = "40";
    for (const int threadsToGive : {0, 1}) {
        SCOPED_TRACE(threadsToGive);
        std::atomic<int> given{0};
        const TThreadStarter start = [&](std::function<void()> body) {
            if (given++ >= threadsToGive) {
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            return std::thread(std::move(body));
        };
        TRecordingSink sink;
        RunOrderedBatch(files, nullptr, settings, 4, false, sink, nullptr, start);
        EXPECT_EQ(sink.Order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
        EXPECT_EQ(sink.Results, std::vector<TFileResult>(5, TFileResult::Scaled));
    }
}

// The files after a slow one are done before their turn, and another
// worker writes their copies when it comes: a copy that cannot be written
// then is still its own file's failure, shown in order, and ends the batch
// unless it keeps going.
TEST(OrderedBatch, ACopyWrittenAfterItsFileIsDoneFailsAsItsOwn) {
    for (const bool keepGoing : {false, true}) {
        SCOPED_TRACE(keepGoing);
        const test::TTempDir dir;
        std::vector<std::string> files{dir.File("p0.jpg")};
        test::WriteTestJpeg(files[0], 2400, 1800);
        for (int i = 1; i < 5; ++i) {
            files.push_back(dir.File("p" + std::to_string(i) + ".jpg"));
            test::WriteTestJpeg(files.back(), 120, 90);
        }
        // A folder where the copy of p2 would go.
        std::filesystem::create_directory(dir.File("p2 40x30.jpg"));
        TScaleSettings settings;
        settings.SizeText = "40";
        TRecordingSink sink;
        RunOrderedBatch(files, nullptr, settings, 2, keepGoing, sink);

        const std::vector<TFileResult> expected{TFileResult::Scaled, TFileResult::Scaled, TFileResult::Failed,
                                                TFileResult::Scaled, TFileResult::Scaled};
        const std::size_t reported = keepGoing ? 5 : 3;
        std::vector<std::size_t> order{0, 1, 2, 3, 4};
        order.resize(reported);
        EXPECT_EQ(sink.Order, order);
        EXPECT_EQ(sink.Results, std::vector<TFileResult>(expected.begin(), expected.begin() + reported));
        EXPECT_EQ(std::count(sink.Lines.begin(), sink.Lines.end(), files[2] + " scaled"), 0);
        EXPECT_EQ(std::filesystem::exists(dir.File("p1 40x30.jpg")), true);
        EXPECT_EQ(std::filesystem::exists(dir.File("p3 40x30.jpg")), keepGoing);
        EXPECT_EQ(std::filesystem::exists(dir.File("p4 40x30.jpg")), keepGoing);
    }
}

}  // namespace
}  // namespace velmora
