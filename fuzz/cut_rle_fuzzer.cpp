// Dr. Halo CUT lines: bytes 0-1 give the row width, the rest is line data,
// decoded line after line as the reader does.

#include <vector>

#include "codecs/CutRle.h"
#include "fuzz/FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::uint32_t width = (data[0] | (data[1] << 8u)) % 8192 + 1;
    velmora::fuzz::Guarded([&] {
        velmora::TCUTRLEDecoder decoder;
        std::vector<std::uint8_t> row(width);
        const std::uint8_t* source = data + 2;
        const std::uint8_t* const end = data + size;
        while (source < end) {
            const std::uint8_t* before = source;
            std::uint8_t* target = row.data();
            decoder.Unpack(source, target, static_cast<std::int32_t>(end - source), static_cast<std::int32_t>(width));
            // Every line takes at least one byte, so this loop ends.
            if (source <= before || source > end || decoder.PixelsWritten() > width) {
                __builtin_trap();
            }
        }
    });
    return 0;
}
