#pragma once
// The PNG chunk primitives over the stream and the image data behind them:
// one zlib stream over a run of IDAT chunks, inflated a row at a time.
// Whoever inflates owns the stream until the rows are done: the chunk after
// the run is read by the inflating side.

#include <zlib.h>

#include <array>
#include <atomic>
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

// The profile of an iCCP chunk's data (a name of 1 to 79 bytes, a zero, the
// compression method 0 and a zlib stream), inflated up to a cap; empty when
// the chunk is malformed, its data broken or the profile beyond the cap.
std::vector<std::uint8_t> InflateProfile(std::span<const std::uint8_t> chunk);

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

    // Moves the stream's checksum off the inflating thread, or back (call
    // before the first byte): the caller then sums every byte made with CheckMade, and
    // the end of the stream waits for that sum to tell a clean end from a
    // broken one, at the same call and with the same error as before.
    void LeaveChecksumToCaller(bool leave);
    // Adds the bytes made by InflateInto call number call (from 0, in
    // order) to the sum; raises what the stream's end means if it ended in
    // that call.
    void CheckMade(std::uint64_t call, std::span<const std::uint8_t> made);

private:
    // What the stream's end in one call means once the checksum is known.
    void ConcludeEnd() const;
    void KeepTrailer(std::span<const std::uint8_t> consumed);

    TChunkReader& chunk_;
    TLZ77Decoder decoder_;
    // The IDAT chunk being fed to the decoder and how far it has consumed it.
    std::span<const std::uint8_t> idat_;
    std::size_t idatOffset_ = 0;

    // With the checksum left to the caller. The inflating side counts its
    // calls and keeps the last four bytes consumed (the stored checksum once
    // the stream has ended); endCall_ publishes the call the stream ended in
    // (and with it storedSum_ and extraData_). The caller's side sums.
    bool callerSums_ = false;
    std::uint64_t calls_ = 0;
    std::array<std::uint8_t, 4> trailer_{};
    std::uint32_t storedSum_ = 0;
    bool extraData_ = false;
    std::atomic<std::uint64_t> endCall_{UINT64_MAX};
    uLong sum_ = 1;  // the Adler-32 of nothing
};

}  // namespace png
}  // namespace velmora
