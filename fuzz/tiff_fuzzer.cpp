// The TIFF reader on any bytes: the header, the directory walk (byte 0 picks
// which directory the probe looks for, so chains and loops are walked too),
// the tag accessors, strips and tiles, the decoders and the colour set-up.
// The fuzz build's surface limits keep allocations small. Each load runs on
// one thread and on two; both must end alike, to the last pixel.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "formats/tiff/Tiff.h"
#include "fuzz/FuzzHarness.h"
#include "platform/Stream.h"

namespace {

struct TOutcome {
    std::string Error;
    velmora::TDib Picture;
};

bool SameOutcome(const TOutcome& a, const TOutcome& b) {
    return a.Error == b.Error && velmora::SamePicture(a.Picture, b.Picture);
}

}  // namespace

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
    TOutcome outcomes[2];
    for (const int threads : {1, 2}) {
        TOutcome& outcome = outcomes[threads - 1];
        stream.SetPosition(0);
        velmora::TTIFFGraphic tiff;
        tiff.SecondThreadFromBytes = threads == 2 ? 0 : std::numeric_limits<std::uint64_t>::max();
        try {
            tiff.LoadFromStream(stream);
        } catch (const velmora::Exception& e) {
            outcome.Error = e.Message();
        }
        outcome.Picture = tiff.Dib();
    }
    if (!SameOutcome(outcomes[0], outcomes[1])) {
        __builtin_trap();
    }
    return 0;
}
