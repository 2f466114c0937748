// Rows that go straight from a reader into the resampler must give the very
// bytes the whole-surface way gives: every fixture and every valid file of
// the shared suites is scaled both ways and the JPEGs compared.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/Pipeline.h"
#include "formats/EzGraphic.h"
#include "formats/Registry.h"
#include "formats/simple/Cut.h"
#include "platform/Exceptions.h"
#include "platform/RowSink.h"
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
class TCapturingHost final : public TPipelineHost {
public:
    TCapturingHost(std::string size, bool wide) : size_(std::move(size)), wide_(wide) {}
    std::string SizeText() const override { return size_; }
    bool WidthMode() const override { return wide_; }
    int JpegQuality() const override { return 85; }
    void SetStatusText(const std::string&) override {}
    void RepaintStatus() override {}
    void SetCursor(TCursorKind) override {}
    void WriteOutput(const std::string&, std::span<const std::uint8_t> jpeg) override {
        Output.assign(jpeg.begin(), jpeg.end());
    }

    Bytes Output;

private:
    std::string size_;
    bool wide_;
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

std::vector<std::filesystem::path> FilesToCompare() {
    std::vector<std::filesystem::path> files;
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
    const auto files = FilesToCompare();
    ASSERT_FALSE(files.empty());
    std::map<std::string, int> streamedBy;
    for (const auto& file : files) {
        // A reduction along the width, and an enlargement along the height.
        for (const auto& [size, wide] : {std::pair<const char*, bool>{"45", true}, {"71", false}}) {
            const TOutcome whole = ScaleWhole(file.string(), size, wide);
            const TOutcome usual = ScaleAsUsual(file.string(), size, wide);
            // A streamed picture is not held whole: beyond the surface limit it is still scaled.
            if (usual.Streamed && whole.Error.ends_with("is too large to load.")) {
                EXPECT_EQ(usual.Error, "") << file;
                EXPECT_FALSE(usual.Jpeg.empty()) << file;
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
    for (const char* reader : {"TPPMGraphic", "TPNGGraphic", "TAutodeskGraphic", "TGIFGraphic"}) {
        EXPECT_GT(streamedBy[reader], 0) << reader << " streamed no file";
    }
    for (const auto& [reader, count] : streamedBy) {
        std::printf("%s streamed %d scalings\n", reader.c_str(), count);
    }
}

// Puts the rows it is handed back together, the blank where none came.
class TAssemblingSink final : public TRowSink {
public:
    bool BeginRows(std::uint32_t width, std::uint32_t height) override {
        width_ = width;
        taken_.assign(height, false);
        return true;
    }
    void TakeRows(const TDib& band, std::uint32_t bandRow, std::uint32_t firstRow, std::uint32_t count) override {
        if (Picture.Empty()) {
            Picture = TDib::Create(width_, static_cast<std::uint32_t>(taken_.size()), band.Format);
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            ASSERT_FALSE(taken_.at(firstRow + i)) << "row " << firstRow + i << " came twice";
            taken_[firstRow + i] = true;
            std::copy_n(band.Row(bandRow + i), band.LineBytes(), Picture.Row(firstRow + i));
        }
    }
    void EndRows(const TDib& blank) override {
        if (Picture.Empty()) {
            Picture = TDib::Create(width_, static_cast<std::uint32_t>(taken_.size()), blank.Format);
        }
        for (std::uint32_t y = 0; y < taken_.size(); ++y) {
            if (!taken_[y]) {
                std::copy_n(blank.Row(0), blank.LineBytes(), Picture.Row(y));
            }
        }
        Picture.Palette = blank.Palette;
    }

    TDib Picture;

private:
    std::uint32_t width_ = 0;
    std::vector<bool> taken_;
};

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
        TAssemblingSink sink;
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
