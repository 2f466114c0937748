// The progress a batch shows: the bar in the status bar, the title, the
// launcher's progress.

#include <QDBusMessage>
#include <QProgressBar>
#include <QVariantMap>

#include "WindowFixture.h"

namespace velmora {
namespace {

// Walks seven files through the gate one at a time. Each step waits until the next load is
// counted, reads the bar, title and status text while that file is held, then releases it. The
// numbers count files started, not finished, so the fifth of five already shows 100%.
TEST_F(WindowBatchTest, ProgressBarAndTitleFollowTheFilesStarted) {
    TApp& app = Open(1.0);
    auto& bar = Control<QProgressBar>("ProgressBar");
    EXPECT_FALSE(bar.isVisible());
    EXPECT_EQ(app.windowTitle(), "Velmora");

    std::vector<std::string> files;
    for (int i = 1; i <= 5; ++i) {
        files.push_back(GateFile("g" + std::to_string(i)));
    }
    Drop(files);
    Drop({GateFile("h1"), GateFile("h2")});  // waits its turn; counts on its own
    // The title holds Value / Maximum as a percentage: 2 of 5 gives 40%. The second drop starts
    // over at 1 of 2, 50%.
    const struct {
        int Value, Maximum;
        const char* Title;
    } steps[] = {{1, 5, "Velmora – 20%"}, {2, 5, "Velmora – 40%"}, {3, 5, "Velmora – 60%"},
                 {4, 5, "Velmora – 80%"}, {5, 5, "Velmora – 100%"}, {1, 2, "Velmora – 50%"},
                 {2, 2, "Velmora – 100%"}};
    // Runs on to 7 across both drops, while the step values begin again at 1.
    int loads = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Title);
        WaitForLoads(++loads);
        // The load can be counted before the window shows it, so the bar is polled rather than
        // read once.
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar.value() == step.Value && bar.maximum() == step.Maximum; }, 5000));
        EXPECT_TRUE(bar.isVisible());
        EXPECT_EQ(bar.minimum(), 0);
        EXPECT_EQ(app.windowTitle(), QString::fromUtf8(step.Title));
        EXPECT_EQ(StatusText(), QStringLiteral("Busy... (%1 van %2)").arg(step.Value).arg(step.Maximum))
            << "the status text is unchanged";
        // Released only after the checks, since the next start changes the bar and the title.
        Gate().Let(1);
    }
    WaitUntilIdle();
    EXPECT_FALSE(bar.isVisible());
    EXPECT_EQ(app.windowTitle(), "Velmora");
    EXPECT_GT(bar.geometry().left(), Control<QLabel>("StatusPanel").geometry().right()) << "at the right";
}

TEST(LauncherProgressTest, UpdateNamesTheDesktopEntryAndTheProgress) {
    const QDBusMessage message = LauncherEntryUpdate(0.4, true);
    EXPECT_EQ(message.type(), QDBusMessage::SignalMessage);
    EXPECT_EQ(message.interface(), "com.canonical.Unity.LauncherEntry");
    EXPECT_EQ(message.member(), "Update");
    ASSERT_EQ(message.arguments().size(), 2);
    EXPECT_EQ(message.arguments()[0].toString(), "application://velmora.desktop");
    const QVariantMap properties = message.arguments()[1].toMap();
    EXPECT_DOUBLE_EQ(properties.value(QStringLiteral("progress")).toDouble(), 0.4);
    EXPECT_TRUE(properties.value(QStringLiteral("progress-visible")).toBool());
    // The second argument must come through as given, not fixed at true.
    EXPECT_FALSE(LauncherEntryUpdate(0, false).arguments()[1].toMap().value("progress-visible").toBool());
}

}  // namespace
}  // namespace velmora
