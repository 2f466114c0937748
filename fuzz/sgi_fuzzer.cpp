// The SGI reader on whole files, through the content test first as the
// registry would ask it, then the load.

#include "formats/sgi/Sgi.h"
#include "fuzz/FuzzHarness.h"
#include "platform/Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velmora::TMemoryStream stream(std::span<const std::uint8_t>(data, size));
    velmora::fuzz::Guarded([&] {
        velmora::TSGIGraphic::AcceptsStream(stream);
        if (stream.Position() != 0) {
            __builtin_trap();
        }
        velmora::TSGIGraphic reader;
        reader.LoadFromStream(stream);
    });
    return 0;
}
