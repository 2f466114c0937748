// Bytes -> content detection -> the chosen reader's load with its rows handed
// over as they are finished, the way the scaler takes them. A row outside the
// picture or handed over twice is a finding, as is any crash.

#include <vector>

#include "formats/ReaderBase.h"
#include "fuzz/FuzzHarness.h"
#include "platform/RowSink.h"

namespace {

class TCheckingSink final : public velmora::TRowSink {
public:
    bool BeginRows(std::uint32_t width, std::uint32_t height) override {
        // Taller pictures take the whole-surface way, as a scaler refuses
        // an intermediate it cannot hold.
        if (height > kMaxHeight) {
            return false;
        }
        width_ = width;
        taken_.assign(height, false);
        return true;
    }
    void TakeRows(const velmora::TDib& band, std::uint32_t bandRow, std::uint32_t firstRow,
                  std::uint32_t count) override {
        if (band.Width != width_ || bandRow + std::uint64_t{count} > band.Height ||
            firstRow + std::uint64_t{count} > taken_.size()) {
            __builtin_trap();
        }
        for (std::uint32_t y = firstRow; y < firstRow + count; ++y) {
            if (taken_[y]) {
                __builtin_trap();
            }
            taken_[y] = true;
        }
    }
    void EndRows(const velmora::TDib& blank) override {
        if (blank.Width != width_ || blank.Height != 1) {
            __builtin_trap();
        }
    }

private:
    static constexpr std::uint32_t kMaxHeight = 1u << 16;

    std::uint32_t width_ = 0;
    std::vector<bool> taken_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static velmora::TFileFormatList registry;
    if (registry.ClassEntries().empty()) {
        registry.RegisterStartupFormats();
    }
    velmora::TMemoryStream stream(std::span<const std::uint8_t>(data, size));
    velmora::fuzz::Guarded([&] {
        const velmora::TGraphicClass* readerClass = registry.ClassForContent(stream);
        if (readerClass == nullptr || readerClass->Create == nullptr) {
            return;
        }
        const auto graphic = readerClass->Create();
        auto* reader = dynamic_cast<velmora::TVuvaradEzGraphic*>(graphic.get());
        if (reader == nullptr) {
            return;
        }
        TCheckingSink sink;
        reader->SetRowSink(&sink);
        stream.SetPosition(0);
        reader->LoadFromStream(stream);
        reader->EndRowStream();
    });
    return 0;
}
