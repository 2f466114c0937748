// Rows that go straight from a reader into the resampler, or into the PPM
// that decode writes, must give the very bytes the whole-surface way gives:
// every fixture and every valid file of the shared suites is scaled and
// decoded both ways and the outputs compared.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CliRun.h"
#include "app/Pipeline.h"
#include "app/SettingsHost.h"
#include "formats/ReaderBase.h"
#include "formats/Registry.h"
#include "RowFileMakers.h"
#include "formats/cut/Cut.h"
#include "platform/Exceptions.h"
#include "platform/RowSink.h"
#include "support/RowRecorder.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

const TFileFormatList& Registry() {
    static const auto registry = [] {
        auto list = std::make_unique<TFileFormatList>();
        list->RegisterStartupFormats();
        return list;
    }();
    return *registry;
}

// Keeps the encoded copy instead of writing it.
class TCapturingHost final : public test::TSettingsHost {
public:
    TCapturingHost(std::string size, bool wide) : TSettingsHost(std::move(size), wide) { Quality = 85; }
    void WriteOutput(const std::string&, const std::string&, std::span<const std::uint8_t> jpeg) override {
        Output.assign(jpeg.begin(), jpeg.end());
    }

    Bytes Output;
};

struct TOutcome {
    std::string Error;  // empty when a copy was written
    Bytes Jpeg;
    bool Streamed = false;
    std::string Reader;
};

// The whole-surface way: load into a full picture, then scale it.
TOutcome ScaleWhole(const std::string& path, const std::string& size, bool wide) {
    TCapturingHost host(size, wide);
    TPipeline pipeline(host, &Registry());
    TOutcome outcome;
    try {
        if (!TPipeline::LoadImage(&Registry(), path, pipeline.WorkingPicture(), &outcome.Reader)) {
            outcome.Error = "not an image";
            return outcome;
        }
        pipeline.ScaleLoadedImage();
        pipeline.SaveAsJpeg(path);
        outcome.Jpeg = host.Output;
    } catch (const Exception& e) {
        outcome.Error = e.Message();
    }
    return outcome;
}

// What a user gets: the pipeline streams wherever the reader can.
TOutcome ScaleAsUsual(const std::string& path, const std::string& size, bool wide) {
    TCapturingHost host(size, wide);
    TPipeline pipeline(host, &Registry());
    TOutcome outcome;
    try {
        if (pipeline.ProcessFile(path, 0, 1) == TProcessOutcome::NotAnImage) {
            outcome.Error = "not an image";
            return outcome;
        }
        outcome.Jpeg = host.Output;
        if (const auto* reader = dynamic_cast<const TVuvaradEzGraphic*>(pipeline.WorkingPicture().Graphic())) {
            outcome.Streamed = reader->RowsStreamed();
            outcome.Reader = std::string(reader->ClassType().Name);
        }
    } catch (const Exception& e) {
        outcome.Error = e.Message();
    }
    return outcome;
}

// The PPM of the whole surface widened to 24 bits; empty when the file does
// not load.
Bytes WholePpm(const std::string& path) {
    TPicture picture;
    try {
        if (!TPipeline::LoadImage(&Registry(), path, picture)) {
            return {};
        }
    } catch (const Exception&) {
        return {};
    }
    TBitmap& bitmap = picture.Bitmap();
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    const std::string header =
        "P6\n" + std::to_string(bitmap.Width()) + " " + std::to_string(bitmap.Height()) + "\n255\n";
    Bytes ppm(header.begin(), header.end());
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            ppm.insert(ppm.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
        }
    }
    return ppm;
}

// JPEGs are read by extension, so they are made here: odd sizes, one of
// them higher than wide.
std::vector<std::filesystem::path> FilesToCompare() {
    static const test::TTempDir made;
    std::vector<std::filesystem::path> files;
    for (const auto& [width, height] : {std::pair{301u, 203u}, std::pair{97u, 389u}}) {
        const std::string name = made.File(std::to_string(width) + "x" + std::to_string(height) + ".jpg");
        test::WriteTestJpeg(name, width, height);
        files.emplace_back(name);
    }
    // Data that ends early: the library pads the picture with empty blocks,
    // which the banded decode may stop short of.
    const Bytes whole = test::ReadBytes(files.back().string());
    for (const std::size_t percent : {8, 40, 75}) {
        const std::string name = made.File("cut" + std::to_string(percent) + ".jpg");
        test::WriteBytes(name, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(
                                                                       whole.size() * percent / 100)));
        files.emplace_back(name);
    }
    // Large enough for two decoders, each feeding the scaler its own rows;
    // cut where the lower one has started.
    const std::string large = made.File("1201x900.jpg");
    test::WriteTestJpeg(large, 1201, 900);
    const Bytes largeBytes = test::ReadBytes(large);
    const std::string largeCut = made.File("1201x900cut.jpg");
    test::WriteBytes(largeCut, Bytes(largeBytes.begin(), largeBytes.begin() + static_cast<std::ptrdiff_t>(
                                                                               largeBytes.size() * 4 / 5)));
    files.emplace_back(large);
    files.emplace_back(largeCut);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(test::FixturePath(""))) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    for (const test::TManifestRow& row : test::ManifestRows({"PNG", "TIFF", "GIF", "TGA", "PCX", "PSD", "PSP", "SGI",
                                                            "PCD", "RLA", "EPS", "PBM", "PGM", "PPM"})) {
        if (row.Expected == "valid") {
            files.push_back(row.File);
        }
    }
    return files;
}

TEST(StreamedRows, GiveTheWholeSurfacesBytes) {
    auto files = FilesToCompare();
    ASSERT_FALSE(files.empty());
    const test::TTempDir made;
    for (const std::string& file : test::WriteRowFiles(made)) {
        files.emplace_back(file);
    }
    std::map<std::string, int> streamedBy;
    for (const auto& file : files) {
        // A reduction along the width, and an enlargement along the height.
        for (const auto& [size, wide] : {std::pair<const char*, bool>{"45", true}, {"71", false}}) {
            const TOutcome whole = ScaleWhole(file.string(), size, wide);
            const TOutcome usual = ScaleAsUsual(file.string(), size, wide);
            // A streamed picture is not held whole: beyond the surface limit
            // it gets its format's own outcome, a copy or the error of its
            // data running out (the huge-claim tests hold which).
            if (whole.Error.ends_with("is too large to load.")) {
                EXPECT_NE(usual.Error.empty(), usual.Jpeg.empty()) << file;
            } else {
                EXPECT_EQ(usual.Error, whole.Error) << file;
                EXPECT_TRUE(usual.Jpeg == whole.Jpeg) << file << " at " << size;
            }
            if (usual.Streamed) {
                ++streamedBy[usual.Reader];
            }
        }
    }
    // The readers that hand rows over must have done so for their files.
    for (const char* reader : {"TPPMGraphic", "TTargaGraphic", "TPCXGraphic", "TPCDGraphic", "TTIFFGraphic",
                               "TEPSGraphic", "TSGIGraphic", "TRLAGraphic", "TPSDGraphic", "TPSPGraphic",
                               "TPNGGraphic", "TAutodeskGraphic", "TGIFGraphic"}) {
        EXPECT_GT(streamedBy[reader], 0) << reader << " streamed no file";
    }
    for (const auto& [reader, count] : streamedBy) {
        std::printf("%s streamed %d scalings\n", reader.c_str(), count);
    }
}

TEST(StreamedRows, DecodeWritesTheWholeSurfacesPpm) {
    const test::TTempDir dir;
    const std::string output = dir.File("out.ppm");
    for (const auto& file : FilesToCompare()) {
        const Bytes expected = WholePpm(file.string());
        const test::TRun run = test::RunCli({"decode", file.string(), output});
        if (expected.empty()) {
            EXPECT_NE(run.Status, 0) << file;
            continue;
        }
        ASSERT_EQ(run.Status, 0) << file << ": " << run.Err;
        EXPECT_TRUE(test::ReadBytes(output) == expected) << file;
    }
}

// The message of what load raised; empty when it raised nothing.
std::string LoadError(const std::function<void()>& load) {
    try {
        load();
    } catch (const Exception& e) {
        return e.Message();
    }
    return {};
}

// Rows handed over one band at a time, in either order, and the blank for
// rows past the data, put together must be the whole picture; each row comes
// exactly once. Run-length bitmaps and quarter-turned Photo-CD pictures
// keep their whole picture.
TEST(StreamedRows, HandedOverRowsMakeTheWholePicture) {
    const test::TTempDir made;
    for (const std::string& file : test::WriteRowFiles(made)) {
        SCOPED_TRACE(file);
        TPicture whole;
        const std::string wholeError =
            LoadError([&] { ASSERT_TRUE(TPipeline::LoadImage(&Registry(), file, whole)); });
        TPicture picture;
        test::TRowRecorder sink;
        std::string reader;
        EXPECT_EQ(LoadError([&] { ASSERT_TRUE(TPipeline::LoadImage(&Registry(), file, picture, &reader, &sink)); }),
                  wholeError);
        if (!wholeError.empty()) {
            continue;
        }
        EXPECT_EQ(sink.Begun, !file.ends_with("rle8.bmp") && file.find("quarter_turn") == std::string::npos);
        if (!sink.Begun) {
            EXPECT_TRUE(test::SamePicture(picture.Bitmap().Dib(), whole.Bitmap().Dib()));
            continue;
        }
        EXPECT_TRUE(sink.Ended);
        EXPECT_TRUE(std::ranges::all_of(sink.Given, [](int n) { return n == 1; }));
        EXPECT_TRUE(test::SamePicture(sink.Picture, whole.Bitmap().Dib()));
        EXPECT_EQ(picture.Bitmap().Dib().Height, 0u) << "a streamed load holds no rows of its own";
    }
}

// Readers the pipeline never picks by content (CUT goes by its extension):
// their rows are compared with the whole surface directly.
TEST(StreamedRows, ReadersLoadedByNameHandOverTheWholeSurface) {
    const std::pair<const TGraphicClass*, const char*> cases[] = {
        {&TCUTGraphic::Class, "cut/small.cut"},
        {&TCUTGraphic::Class, "cut/line_without_end.cut"},
    };
    for (const auto& [readerClass, name] : cases) {
        const std::string path = test::FixturePath(name).string();
        auto whole = readerClass->Create();
        whole->LoadFromFile(path);
        const TDib& expected = dynamic_cast<const TBitmap&>(*whole).Dib();

        auto created = readerClass->Create();
        auto& reader = dynamic_cast<TVuvaradEzGraphic&>(*created);
        test::TRowRecorder sink;
        reader.SetRowSink(&sink);
        reader.LoadFromFile(path);
        ASSERT_TRUE(reader.RowsStreamed()) << name;
        reader.EndRowStream();
        ASSERT_EQ(sink.Picture.Format, expected.Format) << name;
        ASSERT_EQ(sink.Picture.Height, expected.Height) << name;
        EXPECT_EQ(sink.Picture.Palette, expected.Palette) << name;
        for (std::uint32_t y = 0; y < expected.Height; ++y) {
            EXPECT_TRUE(std::equal(expected.Row(y), expected.Row(y) + expected.LineBytes(), sink.Picture.Row(y)))
                << name << " row " << y;
        }
    }
}

}  // namespace
}  // namespace velmora
