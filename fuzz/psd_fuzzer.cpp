// The Photoshop reader on arbitrary bytes, without the content test in
// front: section lengths, row-count tables, channel counts and every colour
// mode reach the load directly.

#include "formats/psd/Psd.h"
#include "fuzz/FuzzHarness.h"
#include "platform/Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velmora::TMemoryStream stream(std::span<const std::uint8_t>(data, size));
    velmora::fuzz::Guarded([&] {
        velmora::TPSDGraphic psd;
        psd.LoadFromStream(stream);
        if (!psd.Empty()) {
            psd.SetPixelFormat(velmora::TPixelFormat::pf24bit);
        }
    });
    return 0;
}
