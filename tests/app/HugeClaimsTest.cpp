// Files that claim the largest size their format can state but hold a few
// bytes: streamed, they are no longer refused for their size, so they must
// end quickly with their format's data-runs-out outcome, allocating only
// what the scaled copy needs.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Pipeline.h"
#include "formats/Registry.h"
#include "platform/Exceptions.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

class THost final : public TPipelineHost {
public:
    std::string SizeText() const override { return "45"; }
    bool WidthMode() const override { return true; }
    int JpegQuality() const override { return 85; }
    void SetStatusText(const std::string&) override {}
    void RepaintStatus() override {}
    void SetCursor(TCursorKind) override {}
    void WriteOutput(const std::string& target, std::span<const std::uint8_t>) override { Target = target; }

    std::string Target;
};

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// A small JPEG of ours whose frame header is made to say 65500 x 65500 (the
// library's largest) and whose data is cut short.
Bytes HugeJpeg(const test::TTempDir& dir) {
    const std::string name = dir.File("small.jpg");
    test::WriteTestJpeg(name, 64, 48);
    Bytes jpeg = test::ReadBytes(name);
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            for (const std::size_t field : {i + 5, i + 7}) {
                jpeg[field] = 0xFF;
                jpeg[field + 1] = 0xDC;
            }
            break;
        }
    }
    jpeg.resize(jpeg.size() * 2 / 3);
    return jpeg;
}

struct TClaim {
    const char* Name;
    std::function<Bytes(const test::TTempDir&)> Make;
    const char* Error;  // nullptr: scaled, the rows never given being the blank
};

TEST(HugeClaims, EndWithTheFormatsOwnOutcome) {
    const TClaim claims[] = {
        {"huge.jpg", HugeJpeg, nullptr},
        {"huge.ppm", [](const test::TTempDir&) { return Text("P6\n65535 65535\n255\nabcdef"); },
         "Stream read error in PPM file."},
    };
    TFileFormatList registry;
    registry.RegisterStartupFormats();
    const test::TTempDir dir;
    for (const TClaim& claim : claims) {
        const std::string path = dir.File(claim.Name);
        test::WriteBytes(path, claim.Make(dir));
        // Within 2 s of CPU time and 64 MiB, checked by the system in a child.
        const test::TLimitedRun run = test::RunLimited(2, [&] {
            THost host;
            TPipeline pipeline(host, &registry);
            try {
                return pipeline.ProcessFile(path, 0, 1) == TProcessOutcome::Scaled ? "scaled " + host.Target
                                                                                    : std::string("not scaled");
            } catch (const Exception& e) {
                return e.Message();
            }
        });
        ASSERT_TRUE(run.Finished) << claim.Name << " ended by signal " << run.Signal;
        EXPECT_LT(run.AddedBytes, 64u << 20) << claim.Name;
        if (claim.Error == nullptr) {
            EXPECT_TRUE(run.Text.starts_with("scaled ") && run.Text.ends_with(" 45x45.jpg")) << claim.Name << ": " << run.Text;
        } else {
            EXPECT_EQ(run.Text, claim.Error) << claim.Name;
        }
    }
}

}  // namespace
}  // namespace velmora
