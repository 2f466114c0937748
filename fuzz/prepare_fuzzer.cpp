// Bytes -> content detection -> the chosen reader's load -> flattening onto
// a colour and turning upright: odd alpha files (palette alpha longer than
// the palette, transparent indexes beyond it, 32-bit surfaces) on the road
// the opt-ins take.

#include "app/PrepareImage.h"
#include "fuzz/FuzzHarness.h"
#include "imaging/Orientation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velmora::TMemoryStream stream(std::span<const std::uint8_t>(data, size));
    velmora::fuzz::Guarded([&] {
        velmora::TBitmap* bitmap = nullptr;
        const auto graphic = velmora::fuzz::LoadByContent(stream, bitmap);
        if (bitmap == nullptr) {
            return;
        }
        const velmora::TAlphaSource alpha = velmora::AlphaOf(*graphic);
        velmora::FlattenOnto(*bitmap, alpha, {data[0], data[size / 2], data[size - 1]});
        velmora::OrientUpright(*bitmap, static_cast<int>(size % 9));
    });
    return 0;
}
