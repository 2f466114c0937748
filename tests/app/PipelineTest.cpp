/*
 * Runs the pipeline on real files in a temporary folder and checks the outcome, the files written,
 * and what the user would see along the way. A recording host hands the pipeline its settings and
 * keeps every status text, repaint and cursor change in order, so a test sets the host's fields,
 * calls ProcessFile and then reads the host, the folder and the working picture. Several tests
 * count the folder's entries at the end, which catches stray outputs and temporary files. The
 * failure tests rely on errors leaving ProcessFile as exceptions, with the earlier picture and
 * output still there.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "app/Pipeline.h"
#include "formats/ReaderBase.h"
#include "formats/ReaderClasses.h"
#include "formats/Registry.h"
#include "platform/Exceptions.h"
#include "platform/JpegCodec.h"
#include "platform/Stream.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::TTempDir;

// Records what the pipeline shows; the settings are plain fields.
class TRecordingHost final : public TPipelineHost {
public:
    // The size is kept as text because the pipeline parses it itself; that lets a test pass "abc"
    // as easily as a number.
    std::string Size = "450";
    bool Wide = true;
    int Quality = 90;
    std::vector<std::string> Statuses;
    std::vector<std::string> Events;  // status texts, repaints and cursor changes in order

    std::string SizeText() const override { return Size; }
    bool WidthMode() const override { return Wide; }
    int JpegQuality() const override { return Quality; }
    // Each text goes into both lists: Statuses answers what was shown last, Events when it was
    // shown relative to repaints and cursor changes.
    void SetStatusText(const std::string& text) override {
        Statuses.push_back(text);
        Events.push_back("status:" + text);
    }
    void RepaintStatus() override { Events.push_back("repaint"); }
    void SetCursor(TCursorKind cursor) override {
        // Every cursor other than the hourglass is recorded as "default".
        Events.push_back(cursor == TCursorKind::crHourGlass ? "hourglass" : "default");
    }
    // back() on an empty vector is undefined, so a host that was shown nothing answers with an
    // empty text.
    std::string LastStatus() const { return Statuses.empty() ? "" : Statuses.back(); }
};

TJpegHeader HeaderOf(const std::string& file) {
    return ReadJpegHeader(test::ReadBytes(file));
}

TEST(ScaledOtherSide, TruncatesTheExtendedQuotient) {
    // The second side is multiplied by size / first side and cut, not rounded: 3000 * 450 / 4000 =
    // 337.5 gives 337.
    EXPECT_EQ(ScaledOtherSide(4000, 3000, 450), 337);  // exactly 337.5
    EXPECT_EQ(ScaledOtherSide(3000, 4000, 450), 600);
    EXPECT_EQ(ScaledOtherSide(300, 200, 1), 1);  // 0.67: a thin copy keeps one row
    // 1 * 450 / 1000 = 0.45 would cut to nothing, so the result is lifted to 1.
    EXPECT_EQ(ScaledOtherSide(1000, 1, 450), 1);
    // 1 * 9 / 3 is exactly 3. A third that was rounded down before multiplying could end just
    // below 3 and be cut to 2.
    EXPECT_EQ(ScaledOtherSide(3, 1, 9), 3);
    EXPECT_EQ(ScaledOtherSide(7, 3, 7), 3);
    // The lift to 1 is not applied to negative sizes: 50 * -10 / 100 stays -5.
    EXPECT_EQ(ScaledOtherSide(100, 50, -10), -5);
    // 60000 * 100000 is 6,000,000,000, more than a 32-bit int holds, and must raise an error
    // instead of wrapping.
    EXPECT_THROW(ScaledOtherSide(1, 60000, 100000), EInvalidGraphic);
    try {
        // Zero is an error of its own and is not lifted to 1 like the thin copies above.
        ScaledOtherSide(40, 30, 0);
        FAIL();
    } catch (const EZeroDivide& e) {
        EXPECT_EQ(e.Message(), "Floating point division by zero");
    }
}

TEST(OutputName, StemSuffixAndJpgExtension) {
    const auto out = [](const std::string& source) {
        // The two steps as used for an output name: the size goes in before the last extension,
        // then that extension becomes .jpg.
        return ReplaceExtension(AppendToBaseName(source, " 450x337"), ".jpg");
    };
    EXPECT_EQ(out("/p/beach.png"), "/p/beach 450x337.jpg");
    // Only the last extension is replaced; the inner .png stays part of the name.
    EXPECT_EQ(out("/p/a.png.png"), "/p/a.png 450x337.jpg");
    // Everything after the last dot counts as the extension, even with a space in it, so " final"
    // is lost along with ".2024".
    EXPECT_EQ(out("/p/report.2024 final"), "/p/report 450x337.jpg");
    EXPECT_EQ(out("/p/scan"), "/p/scan 450x337.jpg");
    // A dot in a folder name does not start an extension.
    EXPECT_EQ(out("/p.d/scan"), "/p.d/scan 450x337.jpg");
    EXPECT_EQ(AppendToBaseName("/p/a.b.c", "X"), "/p/a.bX.c");
    EXPECT_EQ(ReplaceExtension("/p/a.b.c", ".d"), "/p/a.b.d");
}

TEST(Pipeline, ScalesAJpegByWidthAndReportsEachStep) {
    TTempDir dir;
    const std::string source = dir.File("photo.JPG");
    test::WriteTestJpeg(source, 400, 300);
    TRecordingHost host;
    host.Size = "45";
    TPipeline pipeline(host, nullptr);
    // The index counts from zero but is shown from one, so index 1 of 3 reads "2 van 3".
    EXPECT_EQ(pipeline.ProcessFile(source, 1, 3), TProcessOutcome::Scaled);

    const std::string output = dir.File("photo 45x33.jpg");  // 33.75 truncates
    ASSERT_TRUE(fs::exists(output));
    const TJpegHeader header = HeaderOf(output);
    EXPECT_EQ(header.Width, 45u);
    EXPECT_EQ(header.Height, 33u);
    EXPECT_EQ(header.Components, 3);
    // The cursor goes through two hourglass spans, and the closing status is set only after the
    // second has ended. The whole list is compared, so an extra repaint or a swapped step fails as
    // well.
    const std::vector<std::string> expected{"hourglass", "status:Busy... (2 van 3)", "repaint",  "default",
                                            "hourglass", "default",                  "status:" + source + " scaled",
                                            "repaint"};
    EXPECT_EQ(host.Events, expected);
}

TEST(Pipeline, HeightModeAndUpperCaseJpegExtension) {
    TTempDir dir;
    const std::string source = dir.File("X.JPEG");
    test::WriteTestJpeg(source, 400, 300);
    TRecordingHost host;
    host.Size = "30";
    // Now 30 is the height, and the width follows as 400 * 30 / 300 = 40.
    host.Wide = false;
    TPipeline pipeline(host, nullptr);
    pipeline.ProcessFile(source, 0, 1);
    EXPECT_TRUE(fs::exists(dir.File("X 40x30.jpg")));
}

TEST(Pipeline, FilesNoReaderTakesAreNotImagesAndWriteNothing) {
    TTempDir dir;
    TFileFormatList registry;
    registry.RegisterStartupFormats();
    for (const char* name : {"notes.txt", "photo.jpe", "photo.jfif", "noext"}) {
        const std::string source = dir.File(name);
        test::WriteTestJpeg(source, 40, 30);  // JPEG data, but only .jpg/.jpeg are taken by extension
        // A new host for each name, so that the last status cannot come from the file before.
        TRecordingHost host;
        TPipeline pipeline(host, &registry);
        EXPECT_EQ(pipeline.ProcessFile(source, 0, 1), TProcessOutcome::NotAnImage);
        EXPECT_EQ(host.LastStatus(), source + " is not an image file");
        EXPECT_EQ(host.Events.back(), "repaint");
    }
    // The four sources and nothing else.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 4);
}

TEST(Pipeline, BadSizeTextsFailAfterLoadingAndWriteNothing) {
    TTempDir dir;
    const std::string source = dir.File("p.jpg");
    test::WriteTestJpeg(source, 40, 30);
    // The first text fails when it is read as a number, the second when the other side is
    // calculated from it.
    const struct {
        const char* Size;
        const char* Message;
    } cases[] = {{"abc", "'abc' is not a valid integer value"}, {"0", "Floating point division by zero"}};
    for (const auto& c : cases) {
        TRecordingHost host;
        host.Size = c.Size;
        TPipeline pipeline(host, nullptr);
        try {
            pipeline.ProcessFile(source, 0, 1);
            ADD_FAILURE() << c.Size;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
        // The pipeline sets no error status itself; the busy text stays, and the message reaches
        // the caller only through the exception.
        EXPECT_EQ(host.LastStatus(), "Busy... (1 van 1)");
        // The cursor is set back even when an exception leaves ProcessFile.
        EXPECT_EQ(host.Events.back(), "default");
        // The picture is already loaded and 24 bits deep but still has its full width of 40, which
        // shows that the size text is used only after loading.
        EXPECT_EQ(pipeline.WorkingPicture().Bitmap().PixelFormat(), TPixelFormat::pf24bit);
        EXPECT_EQ(pipeline.WorkingPicture().Width(), 40);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 1);
}

TEST(Pipeline, AFailedLoadKeepsThePreviousPictureAndEarlierOutput) {
    TTempDir dir;
    const std::string good = dir.File("good.jpg");
    test::WriteTestJpeg(good, 40, 30);
    // A JPEG cut inside its header, and a bitmap cut inside its pixel rows.
    const std::string badJpeg = dir.File("bad.jpg");
    // A start-of-image marker followed by bytes that are no marker.
    test::WriteBytes(badJpeg, {0xFF, 0xD8, 0x00, 0x01});
    const std::string badBitmap = dir.File("bad.bmp");
    std::vector<std::uint8_t> bitmap = test::ReadBytes(VELMORA_SOURCE_DIR "/assets/sample.bmp");
    bitmap.resize(bitmap.size() / 2);
    test::WriteBytes(badBitmap, bitmap);

    TRecordingHost host;
    host.Size = "20";
    // One pipeline serves all three files, as in a batch; with a new one for each, there would be
    // no earlier picture to keep.
    TPipeline pipeline(host, nullptr);
    pipeline.ProcessFile(good, 0, 3);
    const auto firstOutput = test::ReadBytes(dir.File("good 20x15.jpg"));
    try {
        pipeline.ProcessFile(badJpeg, 1, 3);
        FAIL();
    } catch (const EJPEG& e) {
        // A test for the beginning only: rfind from position 0 matches nowhere else. The number
        // after the sign is left open.
        EXPECT_EQ(e.Message().rfind("JPEG error #", 0), 0u);
    }
    EXPECT_THROW(pipeline.ProcessFile(badBitmap, 2, 3), EInvalidGraphic);
    EXPECT_EQ(host.Events.back(), "default");
    // 20 is the width of the scaled copy, not the source's 40: the working picture is the result
    // of the last file that succeeded.
    EXPECT_EQ(pipeline.WorkingPicture().Width(), 20);
    EXPECT_EQ(test::ReadBytes(dir.File("good 20x15.jpg")), firstOutput);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 4);  // three inputs, one output
}

TEST(Pipeline, AFolderCannotBeOpened) {
    TTempDir dir;
    TFileFormatList registry;
    registry.RegisterStartupFormats();
    TRecordingHost host;
    TPipeline pipeline(host, &registry);
    try {
        // Unlike a file no reader takes, which ends as NotAnImage, a folder fails at opening and
        // raises an error.
        pipeline.ProcessFile(dir.Path().string(), 0, 1);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(ErrorBoxText(e.Message()), "Cannot open file " + dir.Path().string() + ".");
    }
}

TEST(Pipeline, AnExistingOutputSurvivesAFailedWrite) {
    TTempDir dir;
    const std::string source = dir.File("big.jpg");
    test::WriteTestJpeg(source, 400, 300);
    const std::string output = dir.File("big 300x225.jpg");
    test::WriteBytes(output, {1, 2, 3});

    // The file size limit makes the encoder's write fail as a full disk would.
    rlimit old{};
    // The limit holds for the whole process, so the old one is kept and put back before later
    // tests write files.
    getrlimit(RLIMIT_FSIZE, &old);
    // By default this signal ends the process. Ignored, it lets the write return an error instead,
    // so it has to be set before the limit is lowered.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = old;
    // Only the soft limit goes down; the hard limit stays, which lets the process raise the soft
    // one again.
    tight.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &tight);
    TRecordingHost host;
    host.Size = "300";
    TPipeline pipeline(host, nullptr);
    // The message is kept for checking until limit and signal handler are restored, so a failed
    // check cannot leave the test with the tight limit still in force.
    std::string message;
    try {
        pipeline.ProcessFile(source, 0, 1);
    } catch (const EFCreateError& e) {
        message = e.Message();
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(message, "Cannot create file " + output + ". File too large");
    // The old file keeps its three bytes, so the failed write never touched it under its final
    // name.
    EXPECT_EQ(test::ReadBytes(output), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 2);  // no temporary left
    EXPECT_EQ(host.LastStatus(), "Busy... (1 van 1)");
}

// Bitmaps go by the class the pipeline's own registry names for "bmp",
// whatever another list has registered since.
TEST(Pipeline, BitmapsGoByTheRegistryItWasGiven) {
    TTempDir dir;
    const std::string source = dir.File("sample.bmp");
    fs::copy_file(VELMORA_SOURCE_DIR "/assets/sample.bmp", source);
    TFileFormatList startup;
    startup.RegisterStartupFormats();
    TFileFormatList icons;  // a class that cannot be created
    icons.AddFormat("bmp", "", "", {}, false, readers::IconClass());
    TRecordingHost host;
    host.Size = "20";

    TPipeline usual(host, &startup);
    EXPECT_EQ(usual.ProcessFile(source, 0, 1), TProcessOutcome::Scaled);
    // Same file and same host; only the list differs. If the pipeline asked any other list for
    // "bmp", this load would succeed and reach FAIL.
    TPipeline byIcons(host, &icons);
    try {
        byIcons.ProcessFile(source, 0, 1);
        FAIL();
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), "Unknown picture file extension (.bmp)");
    }
}

// The reader stays in the picture after its rows went to the pipeline's
// scaler, which lived for that load only.
TEST(Pipeline, TheReaderLeftInThePictureHoldsNoSink) {
    TTempDir dir;
    const std::string source = dir.File("rows.ppm");
    // A 4 x 3 picture needs 4 * 3 * 3 = 36 sample bytes after its header.
    test::WriteText(source, "P6 4 3 255\n" + std::string(4 * 3 * 3, 'Z'));
    TFileFormatList registry;
    registry.RegisterStartupFormats();
    TRecordingHost host;
    host.Size = "2";
    TPipeline pipeline(host, &registry);
    ASSERT_EQ(pipeline.ProcessFile(source, 0, 1), TProcessOutcome::Scaled);

    // Graphic() is known only by its base class; the cast gives null if the picture no longer
    // holds a reader of this family.
    auto* reader = dynamic_cast<TVuvaradEzGraphic*>(pipeline.WorkingPicture().Graphic());
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->RowsStreamed());
    // A pointer left here would lead to a scaler that is gone, and the load below would send its
    // rows there. Hence the ASSERT, which stops before that load.
    ASSERT_EQ(reader->RowSink(), nullptr);
    reader->LoadFromFile(source);  // on its own now: into its own surface
    EXPECT_FALSE(reader->RowsStreamed());
    EXPECT_EQ(reader->Height(), 3);
}

// A reader that recognises everything and loads no image.
class TEmptyReader final : public TVuvaradEzGraphic {
public:
    static const TGraphicClass Class;
    const TGraphicClass& ClassType() const override { return Class; }
    static bool Accepts(TStream&) { return true; }
    // The stream is not read and no error is raised: the load succeeds but leaves the reader
    // without an image.
    void LoadFromStream(TStream&) override { ReleaseImage(); }
};
// The record links to the parent class, creates an instance through the lambda and names Accepts
// as the recogniser, so a format list can use the reader without knowing its type.
const TGraphicClass TEmptyReader::Class{"TEmptyReader", &TVuvaradEzGraphic::Class,
                                        [] { return std::unique_ptr<TGraphic>(new TEmptyReader); },
                                        &TEmptyReader::Accepts};

TEST(Pipeline, AReaderThatLoadsNoImageEndsOnTheNotAnImagePath) {
    TTempDir dir;
    const std::string source = dir.File("empty.gif");
    test::WriteBytes(source, {'G', 'I', 'F'});
    TFileFormatList registry;
    registry.AddFormat("gif", "", "", {}, false, TEmptyReader::Class);
    TRecordingHost host;
    TPipeline pipeline(host, &registry);
    // A load without an image is no exception: it ends like a file that no reader took, with the
    // same status and no output.
    EXPECT_EQ(pipeline.ProcessFile(source, 0, 1), TProcessOutcome::NotAnImage);
    EXPECT_EQ(host.LastStatus(), source + " is not an image file");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 1);
}

}  // namespace
}  // namespace velmora
