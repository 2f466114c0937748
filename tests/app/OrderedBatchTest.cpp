#include <gtest/gtest.h>

#include <atomic>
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
    void Status(const std::string&) override {}
    void Finished(std::size_t index, const std::string&, const TFileOutcome& outcome) override {
        Order.push_back(index);
        Results.push_back(outcome.Result);
    }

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

}  // namespace
}  // namespace velmora
