#pragma once
// The run-length pixel data of 4- and 8-bit bitmap files.

#include <cstdint>
#include <vector>

#include "platform/Dib.h"
#include "platform/Stream.h"

namespace velmora::bmp {

// The RLE stream is read in chunks: it may run to the end of the file, and
// only the part in front of the decoder is held.
class TRleInput {
public:
    TRleInput(TStream& stream, std::uint64_t size) : stream_(stream), left_(size) {}

    bool AtEnd() const { return pos_ == buffer_.size() && left_ == 0; }
    std::uint8_t U8() {
        if (pos_ == buffer_.size()) {
            Refill();
        }
        return buffer_[pos_++];
    }

private:
    static constexpr std::uint64_t kChunk = 64 * 1024;

    void Refill();

    TStream& stream_;
    std::uint64_t left_;
    std::vector<std::uint8_t> buffer_;
    std::size_t pos_ = 0;
};

// RLE8 and RLE4: pairs of (count, value) runs, or an escape (0, code): end
// of line, end of bitmap, delta (dx, dy), or an absolute run of code pixels
// padded to 16 bits. Pixels that runs or deltas push off the image are
// dropped; pixels no run reaches stay 0. Decoding ends at the end of bitmap,
// or once nothing more can land on the image; data that ends before either
// is a truncated file.
void DecodeRle(TRleInput& in, TDib& dib, unsigned bits);

}  // namespace velmora::bmp
