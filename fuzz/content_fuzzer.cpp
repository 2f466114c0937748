// Bytes -> content detection -> the chosen reader's load -> 24-bit surface:
// the road every dropped file takes.

#include "formats/Registry.h"
#include "fuzz/FuzzHarness.h"
#include "imaging/Bitmap.h"
#include "platform/Stream.h"

namespace {

velmora::TFileFormatList& Registry() {
    static velmora::TFileFormatList registry;
    registry.RegisterStartupFormats();  // runs once
    return registry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velmora::TMemoryStream stream(std::span<const std::uint8_t>(data, size));
    velmora::fuzz::Guarded([&] {
        const velmora::TGraphicClass* readerClass = Registry().ClassForContent(stream);
        if (readerClass == nullptr || readerClass->Create == nullptr) {
            return;
        }
        auto graphic = readerClass->Create();
        stream.SetPosition(0);
        graphic->LoadFromStream(stream);
        if (auto* bitmap = dynamic_cast<velmora::TBitmap*>(graphic.get()); bitmap && !bitmap->Empty()) {
            bitmap->SetPixelFormat(velmora::TPixelFormat::pf24bit);
        }
    });
    return 0;
}
