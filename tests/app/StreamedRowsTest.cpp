// Rows that go straight from a reader into the resampler must give the very
// bytes the whole-surface way gives: every fixture and every valid file of
// the shared suites is scaled both ways and the JPEGs compared.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/Pipeline.h"
#include "formats/EzGraphic.h"
#include "formats/Registry.h"
#include "platform/Exceptions.h"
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
            EXPECT_EQ(usual.Error, whole.Error) << file;
            EXPECT_TRUE(usual.Jpeg == whole.Jpeg) << file << " at " << size;
            if (usual.Streamed) {
                ++streamedBy[usual.Reader];
            }
        }
    }
    // The readers that hand rows over must have done so for their files.
    for (const char* reader : {"TPPMGraphic", "TTIFFGraphic", "TEPSGraphic", "TSGIGraphic", "TRLAGraphic", "TPSDGraphic", "TPSPGraphic"}) {
        EXPECT_GT(streamedBy[reader], 0) << reader << " streamed no file";
    }
    for (const auto& [reader, count] : streamedBy) {
        std::printf("%s streamed %d scalings\n", reader.c_str(), count);
    }
}

}  // namespace
}  // namespace velmora
