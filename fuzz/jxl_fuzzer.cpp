// The JPEG XL reader on arbitrary bytes, without the content test in front:
// containers, headers, groups and colour encodings reach libjxl, and its
// pieces of rows the row assembly behind the pixel callback.

#include "formats/jxl/Jxl.h"
#include "fuzz/FuzzHarness.h"
#include "platform/Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velmora::TMemoryStream stream(std::span<const std::uint8_t>(data, size));
    velmora::fuzz::Guarded([&] {
        velmora::TJXLGraphic reader;
        reader.LoadFromStream(stream);
        if (!reader.Empty()) {
            reader.SetPixelFormat(velmora::TPixelFormat::pf24bit);
        }
    });
    return 0;
}
