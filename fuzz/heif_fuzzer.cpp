// The HEIF reader on arbitrary bytes, without the content test in front:
// box sizes, item locations, grids, colour boxes and transforms reach
// libheif, with HEVC and AV1 data behind them.

#include "formats/heif/Heif.h"
#include "fuzz/FuzzHarness.h"
#include "platform/Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velmora::TMemoryStream stream(std::span<const std::uint8_t>(data, size));
    velmora::fuzz::Guarded([&] {
        velmora::THEIFGraphic reader;
        reader.LoadFromStream(stream);
        if (!reader.Empty()) {
            reader.SetPixelFormat(velmora::TPixelFormat::pf24bit);
        }
    });
    return 0;
}
