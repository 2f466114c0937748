#pragma once
// The PNG chunk primitives over the stream and the image data behind them:
// one zlib stream over a run of IDAT chunks, inflated a row at a time.
// Whoever inflates owns the stream until the rows are done: the chunk after
// the run is read by the inflating side.

#include <zlib.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "codecs/LZ77Decoder.h"

namespace velmora {

class TStream;

namespace png {

inline std::uint32_t BigEndian32(std::span<const std::uint8_t> bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

// Header, CRC-checked data into one reused buffer, skipping, and the
// case-blind type tests.
class TChunkReader {
public:
    TChunkReader(TStream& stream, std::vector<std::uint8_t>& buffer) : stream_(stream), buffer_(buffer) {}

    void ReadHeader();
    // Reads the data and its CRC and compares. The length is checked against
    // what the stream still holds before the buffer is sized.
    std::span<const std::uint8_t> ReadData();
    // As ReadData, for chunks whose fields need at least minimum bytes.
    std::span<const std::uint8_t> ReadData(std::size_t minimum);
    void Skip();

    // Bit 5 of each letter is its case: IDAT, idat and IdAt are one name.
    bool Is(std::string_view name) const;
    bool IsAncillary() const { return (type_[0] & 0x20) != 0; }
    std::uint32_t Length() const { return length_; }

private:
    TStream& stream_;
    std::vector<std::uint8_t>& buffer_;
    std::uint32_t length_ = 0;
    std::array<std::uint8_t, 4> type_{};
    uLong crc_ = 0;
};

// The zlib stream of the image data, fed one IDAT chunk at a time: the next
// chunk is read only when the decoder has used up the current one.
class TImageData {
public:
    explicit TImageData(TChunkReader& chunk);

    void Begin() { decoder_.BeginUnpack(); }
    void End() { decoder_.EndUnpack(); }

    // Fills target and answers how many bytes came from the data. When the
    // IDAT chunks run out the rest of target is zeroed, without an error; a
    // stream that has ended while bytes are still wanted is an error.
    std::size_t InflateInto(std::span<std::uint8_t> target);

private:
    TChunkReader& chunk_;
    TLZ77Decoder decoder_;
    // The IDAT chunk being fed to the decoder and how far it has consumed it.
    std::span<const std::uint8_t> idat_;
    std::size_t idatOffset_ = 0;
};

}  // namespace png
}  // namespace velmora
