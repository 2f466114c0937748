#pragma once
// Coefficient storage for libjpeg decodes. A progressive or multi-scan
// picture keeps every coefficient block of the picture (a 4000 x 3000 one:
// 72 MB); the library takes that from the heap and clears it, and the kernel
// faults it in 4 KiB at a time, which took half of such a decode. These
// arrays come from TPixelStore instead: huge-page mappings that read as zero
// from the start. Everything else stays the library's own.
//
// Same contract as the library's arrays: only the image pool, accesses
// checked against the array and its declared window (a bad one is the
// library's "Bogus virtual array access" error), reading rows never written
// allowed only where the array was asked to start as zeros, and the total
// held to the object's max_memory_to_use ("Backing store not supported",
// as the library says when it would need more).

#include <memory>
#include <vector>

#include <jpeglib.h>

namespace velmora {

class TJpegBlockArrays {
public:
    TJpegBlockArrays();
    ~TJpegBlockArrays();
    TJpegBlockArrays(const TJpegBlockArrays&) = delete;
    TJpegBlockArrays& operator=(const TJpegBlockArrays&) = delete;

    // Takes over the block arrays of a freshly created decompressor, whose
    // client_data it then uses. Must outlive the decompressor.
    void Install(j_common_ptr cinfo);

    // What the installed methods work on (opaque here).
    struct TMethods;

private:
    std::unique_ptr<TMethods> methods_;
};

}  // namespace velmora
