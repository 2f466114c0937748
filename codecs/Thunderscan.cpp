/*
 * Expands packed 4-bit rows from a span of code bytes into a span of output bytes. Decode takes
 * one byte at a time, splits it by its top two bits and hands the resulting pixels to a row
 * writer, which packs them and remembers the last value for runs and deltas. Each row gets a new
 * writer, so no state passes between rows or calls.
 */
#include "codecs/Thunderscan.h"

#include <algorithm>

namespace velmora {

namespace {

constexpr std::uint8_t kCodeMask = 0xC0;
constexpr std::uint8_t kRun = 0x00;
constexpr std::uint8_t kTwoBitDeltas = 0x40;
constexpr std::uint8_t kThreeBitDeltas = 0x80;
constexpr int kSkipTwoBit = 2;
constexpr int kSkipThreeBit = 4;
// Indexed by the 2-bit field: 1 steps up, 3 steps down and 0 repeats. Index 2 is the skip value,
// which Decode filters out before the lookup.
constexpr int kTwoBitDelta[4] = {0, 1, 0, -1};
constexpr int kThreeBitDelta[8] = {0, 1, 2, 3, 0, -3, -2, -1};

// One row being filled, pixel by pixel, never past its width.
class TRowWriter {
public:
    TRowWriter(std::span<std::uint8_t> row, std::size_t width) : row_(row), width_(width) {
        std::fill(row_.begin(), row_.end(), std::uint8_t{0});
    }

    bool Full() const { return count_ >= width_; }
    void Put(int value) {
        // The mask makes deltas wrap: 15 + 1 gives 0, and 0 - 1 gives 15.
        last_ = static_cast<std::uint8_t>(value & 0x0F);
        if (Full()) {
            return;
        }
        std::uint8_t& byte = row_[count_ / 2];
        byte = count_ % 2 == 0 ? static_cast<std::uint8_t>((byte & 0x0F) | (last_ << 4))
                               : static_cast<std::uint8_t>((byte & 0xF0) | last_);
        ++count_;
    }
    void Repeat(std::size_t n) {
        for (std::size_t i = 0; i < n && !Full(); ++i) {
            Put(last_);
        }
    }
    void AddDelta(int delta) { Put(last_ + delta); }

private:
    std::span<std::uint8_t> row_;
    std::size_t width_;
    std::size_t count_ = 0;
    std::uint8_t last_ = 0;
};

}  // namespace

void TThunderDecoder::Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                             std::int32_t unpackedSize) {
    if (unpackedSize <= 0) {
        return;
    }
    Decode({source, static_cast<std::size_t>(std::max(packedSize, 0))},
           {target, static_cast<std::size_t>(unpackedSize)});
}

std::size_t TThunderDecoder::Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target) const {
    const std::size_t rowBytes = RowBytes();
    if (rowBytes == 0) {
        return 0;
    }
    // Bytes left over after the last whole row are not touched.
    const std::size_t rows = target.size() / rowBytes;
    std::size_t in = 0;
    std::size_t row = 0;
    while (row < rows && in < source.size()) {
        // The writer clears the whole row first, so a row that the data leaves short ends in
        // zeros.
        TRowWriter writer(target.subspan(row * rowBytes, rowBytes), lineWidth_);
        ++row;
        while (!writer.Full() && in < source.size()) {
            const std::uint8_t code = source[in++];
            const int field = code & 0x3F;
            switch (code & kCodeMask) {
                case kRun: writer.Repeat(static_cast<std::size_t>(field)); break;
                case kTwoBitDeltas:
                    // The highest field comes first: 0x47 holds 0, 1 and 3, so after a pixel of 5
                    // it writes 5, 6, 5.
                    for (const int shift : {4, 2, 0}) {
                        const int value = (field >> shift) & 0x03;
                        if (value != kSkipTwoBit) {
                            writer.AddDelta(kTwoBitDelta[value]);
                        }
                    }
                    break;
                case kThreeBitDeltas:
                    for (const int shift : {3, 0}) {
                        const int value = (field >> shift) & 0x07;
                        if (value != kSkipThreeBit) {
                            writer.AddDelta(kThreeBitDelta[value]);
                        }
                    }
                    break;
                default: writer.Put(field); break;
            }
        }
    }
    return row;
}

}  // namespace velmora
