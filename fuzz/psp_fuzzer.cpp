// The Paintshop Pro reader on arbitrary bytes: the block walk, the layer
// header chunks and sub-blocks, palettes and the three channel compressions.

#include "formats/psp/Psp.h"
#include "fuzz/FuzzHarness.h"
#include "platform/Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velmora::TMemoryStream stream(std::span<const std::uint8_t>(data, size));
    velmora::fuzz::Guarded([&] {
        velmora::TPSPGraphic psp;
        psp.LoadFromStream(stream);
        if (!psp.Empty()) {
            psp.SetPixelFormat(velmora::TPixelFormat::pf24bit);
        }
    });
    return 0;
}
