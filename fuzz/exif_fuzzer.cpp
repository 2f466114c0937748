// Bytes as a JPEG file and as a bare EXIF (TIFF-structured) block: the
// orientation reader must stay inside them, end, and answer 0..8.

#include <cstdlib>

#include "fuzz/FuzzHarness.h"
#include "platform/Exif.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (const int orientation : {velmora::JpegExifOrientation(bytes), velmora::ExifOrientation(bytes)}) {
        if (orientation < 0 || orientation > 8) {
            std::abort();
        }
    }
    return 0;
}
