// Bytes -> content detection -> the chosen reader's load -> flattening onto
// a colour and turning upright: odd alpha files (palette alpha longer than
// the palette, transparent indexes beyond it, 32-bit surfaces) on the road
// the opt-ins take.

#include "app/PrepareImage.h"
#include "formats/Registry.h"
#include "fuzz/FuzzHarness.h"
#include "imaging/Orientation.h"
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
        auto* bitmap = dynamic_cast<velmora::TBitmap*>(graphic.get());
        if (bitmap == nullptr || bitmap->Empty()) {
            return;
        }
        const velmora::TAlphaSource alpha = velmora::AlphaOf(*graphic);
        velmora::FlattenOnto(*bitmap, alpha, {data[0], data[size / 2], data[size - 1]});
        velmora::OrientUpright(*bitmap, static_cast<int>(size % 9));
    });
    return 0;
}
