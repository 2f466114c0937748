// The TIFF reader on any bytes: the header, the directory walk (byte 0 picks
// which directory the probe looks for, so chains and loops are walked too),
// the tag accessors, strips and tiles, the decoders and the colour set-up.
// The fuzz build's surface limits keep allocations small.

#include "formats/tiff/Tiff.h"
#include "fuzz/FuzzHarness.h"
#include "platform/Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::uint32_t index = data[0] & 0x0F;
    velmora::TMemoryStream stream(std::span<const std::uint8_t>(data + 1, size - 1));
    velmora::fuzz::Guarded([&] {
        velmora::TTIFFGraphic tiff;
        tiff.ProbeProperties(stream, index);
    });
    stream.SetPosition(0);
    velmora::fuzz::Guarded([&] {
        velmora::TTIFFGraphic tiff;
        tiff.LoadFromStream(stream);
    });
    return 0;
}
