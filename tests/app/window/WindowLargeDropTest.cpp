// One drop of thousands of files: the window keeps painting and answers Esc
// all through the batch, and is the same window afterwards.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <functional>
#include <set>

#include "WindowFixture.h"

namespace velmora {
namespace {

std::vector<std::uint8_t> TinyPortablePixmap() {
    const std::string header = "P6\n4 3\n255\n";
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    for (int i = 0; i < 4 * 3 * 3; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(i * 7));
    }
    return bytes;
}

// Runs the event loop as the application's own does, until done() holds
// (QTest::qWaitFor sleeps between its turns, which holds posted calls back).
bool RunLoopUntil(const std::function<bool()>& done, int timeoutMs) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done()) {
            loop.quit();
        }
    });
    check.start(1);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

bool EndsWithEndOfImage(const std::vector<std::uint8_t>& jpeg) {
    return jpeg.size() > 4 && jpeg[0] == 0xFF && jpeg[1] == 0xD8 && jpeg[jpeg.size() - 2] == 0xFF &&
           jpeg.back() == 0xD9;
}

// Not among the WindowTest cases the dense screens repeat.
class WindowLargeDropTest : public WindowTest {};

TEST_F(WindowLargeDropTest, ThousandsOfFilesInOneDropKeepTheWindowAnsweringEsc) {
    const int count = 2000;
    TApp& app = Open(1.0);
    Control<QLineEdit>("Edit1").setText(QStringLiteral("24"));
    auto& bar = Control<QProgressBar>("ProgressBar");

    // Mostly tiny pictures of two formats, every 40th file not a picture.
    const std::string jpegSample = dir_.File("sample.bin");
    test::WriteTestJpeg(jpegSample, 16, 12);
    const std::vector<std::uint8_t> jpeg = test::ReadBytes(jpegSample);
    std::filesystem::remove(jpegSample);
    const std::vector<std::uint8_t> pixmap = TinyPortablePixmap();
    std::vector<std::string> files;
    std::vector<std::string> copies;  // the copy of files[k], empty for no picture
    for (int k = 0; k < count; ++k) {
        const std::string stem = "f" + std::to_string(10000 + k);
        if (k % 40 == 39) {
            files.push_back(TextFile(stem + ".txt"));
            copies.emplace_back();
        } else if (k % 2 == 0) {
            files.push_back(dir_.File(stem + ".jpg"));
            test::WriteBytes(files.back(), jpeg);
            copies.push_back(stem + " 24x18.jpg");
        } else {
            files.push_back(dir_.File(stem + ".ppm"));
            test::WriteBytes(files.back(), pixmap);
            copies.push_back(stem + " 24x18.jpg");
        }
    }

    // What a 5 ms timer saw while the batch ran: the longest wait between
    // two of its ticks, the texts the status panel went through, and how
    // often the copy of a file more than three past the bar's count was
    // already written.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = -1;
    qint64 longestGap = 0;
    std::set<QString> textsSeen;
    int ranAhead = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!app.Busy()) {
            return;
        }
        const qint64 now = clock.elapsed();
        if (lastTick >= 0) {
            longestGap = std::max(longestGap, now - lastTick);
        }
        lastTick = now;
        textsSeen.insert(StatusText());
        const auto probe = static_cast<std::size_t>(std::max(bar.value(), 0) + 3);
        if (probe < copies.size() && !copies[probe].empty() && std::filesystem::exists(dir_.File(copies[probe]))) {
            ++ranAhead;
        }
    });
    timer.start(5);

    app.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app));
    Drop(files);
    ASSERT_TRUE(RunLoopUntil([&] { return bar.value() >= count / 3 || !app.Busy(); }, 30000));
    ASSERT_TRUE(app.Busy()) << "the batch ended before Esc";
    const int shownAtEsc = bar.value();
    const qint64 escAt = clock.elapsed();
    QTest::keyClick(&app, Qt::Key_Escape);
    ASSERT_TRUE(RunLoopUntil([&] { return !app.Busy(); }, 30000));
    const qint64 stoppedAfterMs = clock.elapsed() - escAt;
    timer.stop();

    const QRegularExpressionMatch stopped =
        QRegularExpression(QStringLiteral("^Stopped after (\\d+) of (\\d+)$")).match(StatusText());
    ASSERT_TRUE(stopped.hasMatch()) << StatusText().toStdString();
    const int done = stopped.captured(1).toInt();
    EXPECT_EQ(stopped.captured(2).toInt(), count);
    EXPECT_GE(done, shownAtEsc) << "the file in hand finishes";
    EXPECT_LE(done, shownAtEsc + 3) << "the batch went on past the file the bar showed at Esc";
    EXPECT_LT(done, count);
    EXPECT_LT(stoppedAfterMs, 5000);
    EXPECT_LT(longestGap, 1000) << "the event loop stood still";
    EXPECT_EQ(ranAhead, 0) << "the window fell behind the files";
    EXPECT_GE(textsSeen.size(), 10u) << "the status text hardly changed";
    EXPECT_GE(status_->BusyTexts().size(), 10u) << "the status panel hardly repainted";
    RecordProperty("LongestTimerGapMs", static_cast<int>(longestGap));
    RecordProperty("FilesBeforeStop", done);

    // Only the sources and the whole copies of the files before the stop.
    std::set<std::string> expected;
    for (int k = 0; k < count; ++k) {
        expected.insert(std::filesystem::path(files[static_cast<std::size_t>(k)]).filename().string());
        if (k < done && !copies[static_cast<std::size_t>(k)].empty()) {
            expected.insert(copies[static_cast<std::size_t>(k)]);
        }
    }
    std::set<std::string> present;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
        present.insert(entry.path().filename().string());
    }
    EXPECT_EQ(present, expected);
    for (int k = 0; k < done; ++k) {
        const std::string& copy = copies[static_cast<std::size_t>(k)];
        if (!copy.empty()) {
            ASSERT_TRUE(EndsWithEndOfImage(test::ReadBytes(dir_.File(copy)))) << copy;
        }
    }
    EXPECT_TRUE(errors_.empty());

    // The same window takes the next drop.
    EXPECT_FALSE(WaitCursorShown());
    EXPECT_FALSE(bar.isVisible());
    EXPECT_EQ(app.windowTitle(), "Velmora");
    std::size_t last = files.size() - 1;
    while (copies[last].empty()) {
        --last;
    }
    DropAndWait({files[last]});
    EXPECT_EQ(StatusText(), Q(files[last]) + " scaled");
    EXPECT_TRUE(std::filesystem::exists(dir_.File(copies[last])));
    EXPECT_TRUE(errors_.empty());
}

}  // namespace
}  // namespace velmora
