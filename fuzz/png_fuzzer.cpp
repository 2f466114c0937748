// The PNG reader on inputs whose chunk CRCs are made right first. Through
// the content target almost every mutation dies at the CRC check; here the
// fuzzer reaches the chunk loop, the zlib stream, the filters and Adam7.
// Each input loads twice, inflating on a second thread and on the loading
// thread alone: the surfaces and the error texts must agree.

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "formats/png/Png.h"
#include "fuzz/FuzzHarness.h"
#include "platform/Stream.h"

namespace {

std::uint32_t BigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Rewrites the CRC of every complete chunk after the signature.
void FixChunkCrcs(std::vector<std::uint8_t>& bytes) {
    std::size_t at = 8;
    while (at + 12 <= bytes.size()) {
        const std::uint64_t length = BigEndian32(&bytes[at]);
        if (length > bytes.size() - at - 12) {
            break;
        }
        const auto crc = static_cast<std::uint32_t>(
            crc32(0L, &bytes[at + 4], static_cast<uInt>(length + 4)));
        const std::size_t crcAt = at + 8 + static_cast<std::size_t>(length);
        for (int i = 0; i < 4; ++i) {
            bytes[crcAt + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        }
        at = crcAt + 4;
    }
}

struct TOutcome {
    std::string Error;
    velmora::TDib Surface;
};

TOutcome Load(const std::vector<std::uint8_t>& bytes, std::uint64_t inflateThreadBytes) {
    TOutcome outcome;
    velmora::TMemoryStream stream(bytes);
    velmora::TPNGGraphic png;
    png.SetInflateThreadBytes(inflateThreadBytes);
    try {
        png.LoadFromStream(stream);
    } catch (const velmora::Exception& e) {
        outcome.Error = e.Message();
    }
    outcome.Surface = png.Dib();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    FixChunkCrcs(bytes);
    const TOutcome threaded = Load(bytes, 0);
    const TOutcome alone = Load(bytes, std::numeric_limits<std::uint64_t>::max());
    if (threaded.Error != alone.Error || !velmora::SamePicture(threaded.Surface, alone.Surface)) {
        std::abort();
    }
    return 0;
}
