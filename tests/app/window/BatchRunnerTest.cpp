// The batch runner on its own: what it does when the system has no thread
// to give it.

#include <system_error>

#include "WindowFixture.h"

namespace velmora {
namespace {

// Refuses each thread the runner asks for, then checks that two queued batches still report the
// same statuses, endings and files as a normal run.
TEST(BatchRunnerTest, BatchesRunInFullWhenNoThreadCanBeStarted) {
    TFormatRegistryScope formats;
    test::TTempDir dir;
    int starts = 0;
    // The return type is spelled out because a body that only throws would deduce void, not
    // std::thread.
    TBatchRunner runner(&formats.Registry(), [&](std::function<void()>) -> std::thread {
        ++starts;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    std::vector<QString> statuses;
    std::vector<std::pair<TBatchEnd, QString>> ends;
    int idles = 0;
    QObject::connect(&runner, &TBatchRunner::StatusChanged, [&](const QString& text) { statuses.push_back(text); });
    QObject::connect(&runner, &TBatchRunner::BatchEnded,
                     [&](TBatchEnd end, const QString& errorText, bool) { ends.emplace_back(end, errorText); });
    QObject::connect(&runner, &TBatchRunner::Idle, [&] { ++idles; });

    const std::string photo = dir.File("photo.jpg");
    test::WriteTestJpeg(photo, 120, 90);
    const std::string notes = dir.File("notes.txt");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // batch reads it.
    std::ofstream(notes) << "not a picture\n";
    std::filesystem::create_directory(dir.Path() / "scans");
    const std::string folder = dir.File("scans");
    runner.SetSettings({"450", true, 90, {}});
    runner.Enqueue({photo, notes}, false);
    runner.Enqueue({folder}, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return idles > 0; }, 10000));

    // One attempt per batch: the first refusal does not stop the runner from asking again for the
    // second.
    EXPECT_EQ(starts, 2);
    EXPECT_FALSE(runner.Busy());
    EXPECT_EQ(idles, 1);
    // A file that is no picture leaves its batch Completed with no error text; the unopenable
    // folder makes its batch Failed.
    EXPECT_EQ(ends, (std::vector<std::pair<TBatchEnd, QString>>{
                        {TBatchEnd::Completed, QString()}, {TBatchEnd::Failed, "Cannot open file " + Q(folder) + "."}}));
    // Numbering restarts with each batch, and the folder adds no status after its busy text.
    EXPECT_EQ(statuses, (std::vector<QString>{"Busy... (1 van 2)", Q(photo) + " scaled", "Busy... (2 van 2)",
                                              Q(notes) + " is not an image file", "Busy... (1 van 1)"}));
    // Width 450 gives a height of 90 * 450 / 120 = 337.5, which the name carries as 337.
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "photo 450x337.jpg"));
}

}  // namespace
}  // namespace velmora
