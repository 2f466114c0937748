#pragma once
// LZW as GIF image data uses it: codes packed least significant bit first,
// starting at minimum code size + 1 bits and growing to 12 right after the
// entry 2^width - 1 is added (no early change), with a clear code and an
// end-of-information code. The caller strips the sub-block framing first.
//
// Hostile data cannot leave the 4096-entry table: codes are at most 12 bits,
// a code above the next free one is dropped, and a string is cut where the
// output ends. The decoder never raises. A target is used up to 4 GiB - 1
// bytes, more than the largest frame (65535 x 65535) needs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/Decoder.h"

namespace velmora {

class TGIFLZWDecoder final : public TDecoder {
public:
    // Code sizes above this leave no room in the table for the clear, end and
    // first free codes.
    static constexpr std::uint8_t kMaxMinimumCodeSize = 11;

    explicit TGIFLZWDecoder(std::uint8_t minimumCodeSize) : minimumCodeSize_(minimumCodeSize) {}

    // Decodes one image: unpacked size bytes (palette indices), or fewer when
    // the input is used up. Leaves both cursors where they were. A decoder
    // made with a code size above kMaxMinimumCodeSize writes nothing.
    void Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                std::int32_t unpackedSize) override;
    void Pack(const std::uint8_t*, std::uint8_t*, std::uint32_t, std::uint32_t& bytesStored) override {
        bytesStored = 0;
    }

    // The same on spans; answers how many bytes were written.
    std::size_t Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target) const;

private:
    std::uint8_t minimumCodeSize_;
};

// The same decoding handed out piece by piece (a row at a time, say), its
// input taken piece by piece too: each Next continues where the last one
// stopped and Feed gives the bytes that follow the input used up, so the
// pieces join into what one Decode of the whole input into their total size
// writes. The fed bytes must stay put until they are used up.
class TGIFLZWPieces {
public:
    explicit TGIFLZWPieces(std::uint8_t minimumCodeSize, std::span<const std::uint8_t> source = {});

    // Fills target as far as the codes go; fewer bytes only once the input is
    // used up.
    std::size_t Next(std::span<std::uint8_t> target);
    // The input that follows what is used up.
    void Feed(std::span<const std::uint8_t> source) {
        source_ = source;
        in_ = 0;
    }

private:
    static constexpr unsigned kTableSize = 4096;

    void Reset();

    std::span<const std::uint8_t> source_;
    std::size_t in_ = 0;
    std::uint8_t minimumCodeSize_;
    unsigned width_ = 0;
    unsigned mask_ = 0;
    unsigned nextFree_ = 0;
    unsigned previous_ = 0;
    std::uint8_t firstByte_ = 0;
    std::uint64_t bitBuffer_ = 0;
    unsigned bitCount_ = 0;
    bool waitForByte_ = false;
    // The string being written, last byte first; depth_ of it still to go.
    std::size_t depth_ = 0;
    std::array<std::uint16_t, kTableSize> prefix_{};
    std::array<std::uint8_t, kTableSize> suffix_{};
    std::array<std::uint8_t, kTableSize> stack_{};
};

}  // namespace velmora
