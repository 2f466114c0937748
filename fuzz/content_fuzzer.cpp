// Bytes -> content detection -> the chosen reader's load -> 24-bit surface:
// the road every dropped file takes.

#include "fuzz/FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velmora::TMemoryStream stream(std::span<const std::uint8_t>(data, size));
    velmora::fuzz::Guarded([&] {
        velmora::TBitmap* bitmap = nullptr;
        const auto graphic = velmora::fuzz::LoadByContent(stream, bitmap);
        if (bitmap != nullptr) {
            bitmap->SetPixelFormat(velmora::TPixelFormat::pf24bit);
        }
    });
    return 0;
}
