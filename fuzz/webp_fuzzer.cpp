// The WebP reader on arbitrary bytes, without the content test in front:
// RIFF chunk sizes, VP8X flags, ICCP and EXIF chunks, animations and both
// bitstreams reach libwebp and the row copy behind it.

#include "formats/webp/WebP.h"
#include "fuzz/FuzzHarness.h"
#include "platform/Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velmora::TMemoryStream stream(std::span<const std::uint8_t>(data, size));
    velmora::fuzz::Guarded([&] {
        velmora::TWebPGraphic reader;
        reader.LoadFromStream(stream);
        if (!reader.Empty()) {
            reader.SetPixelFormat(velmora::TPixelFormat::pf24bit);
        }
    });
    return 0;
}
