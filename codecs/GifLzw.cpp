#include "codecs/GifLzw.h"

#include <array>

namespace velmora {

namespace {

constexpr unsigned kMaxCodeWidth = 12;
constexpr unsigned kNoCode = 0xFFFF;
// An end code or a dropped code ends the extraction for the current input
// byte; the buffered bits wait for the next byte. Honouring that needs room
// for one more byte in the bit buffer, which hostile runs of such codes could
// otherwise use up.
constexpr unsigned kRoomForAnotherByte = 64 - 8;

}  // namespace

void TGIFLZWDecoder::Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                            std::int32_t unpackedSize) {
    if (packedSize <= 0 || unpackedSize <= 0) {
        return;
    }
    Decode({source, static_cast<std::size_t>(packedSize)}, {target, static_cast<std::size_t>(unpackedSize)});
}

std::size_t TGIFLZWDecoder::Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target) const {
    return TGIFLZWPieces(minimumCodeSize_, source).Next(target);
}

TGIFLZWPieces::TGIFLZWPieces(std::uint8_t minimumCodeSize, std::span<const std::uint8_t> source)
    : source_(source), minimumCodeSize_(minimumCodeSize) {
    if (minimumCodeSize_ > TGIFLZWDecoder::kMaxMinimumCodeSize) {
        return;  // Next writes nothing
    }
    for (unsigned code = 0; code < (1u << minimumCodeSize_); ++code) {
        suffix_[code] = static_cast<std::uint8_t>(code);
    }
    Reset();
}

void TGIFLZWPieces::Reset() {
    width_ = minimumCodeSize_ + 1u;
    mask_ = (1u << width_) - 1;
    nextFree_ = (1u << minimumCodeSize_) + 2;
    previous_ = kNoCode;
}

std::size_t TGIFLZWPieces::Next(std::span<std::uint8_t> target) {
    if (minimumCodeSize_ > TGIFLZWDecoder::kMaxMinimumCodeSize) {
        return 0;
    }
    const unsigned clearCode = 1u << minimumCodeSize_;
    const unsigned endCode = clearCode + 1;
    // The hot state lives in locals while the bytes go out: writes through
    // target could otherwise alias it.
    unsigned width = width_;
    unsigned mask = mask_;
    unsigned nextFree = nextFree_;
    unsigned previous = previous_;
    std::uint8_t firstByte = firstByte_;
    std::uint64_t bitBuffer = bitBuffer_;
    unsigned bitCount = bitCount_;
    bool waitForByte = waitForByte_;
    std::size_t depth = depth_;
    std::size_t in = in_;
    std::size_t written = 0;

    while (depth > 0 && written < target.size()) {
        target[written++] = stack_[--depth];
    }
    while (written < target.size()) {
        if (waitForByte || bitCount < width) {
            if (in == source_.size()) {
                break;
            }
            bitBuffer |= std::uint64_t{source_[in++]} << bitCount;
            bitCount += 8;
            waitForByte = false;
            continue;
        }
        const auto code = static_cast<unsigned>(bitBuffer & mask);
        bitBuffer >>= width;
        bitCount -= width;

        if (code == clearCode) {
            width = minimumCodeSize_ + 1u;
            mask = (1u << width) - 1;
            nextFree = clearCode + 2;
            previous = kNoCode;
            continue;
        }
        // A first code must be a single byte; one that is not has no string
        // yet and is treated like a code beyond the table.
        const bool unusable = code == endCode || code > nextFree || (previous == kNoCode && code > endCode);
        if (unusable) {
            waitForByte = bitCount <= kRoomForAnotherByte;
            continue;
        }
        if (previous == kNoCode) {
            firstByte = suffix_[code];
            target[written++] = firstByte;
            previous = code;
            continue;
        }

        unsigned walk = code;
        if (code == nextFree) {
            stack_[depth++] = firstByte;
            walk = previous;
        }
        while (walk > clearCode && depth < stack_.size()) {
            stack_[depth++] = suffix_[walk];
            walk = prefix_[walk];
        }
        firstByte = suffix_[walk];
        if (depth < stack_.size()) {
            stack_[depth++] = firstByte;
        }
        if (nextFree < kTableSize) {
            prefix_[nextFree] = static_cast<std::uint16_t>(previous);
            suffix_[nextFree] = firstByte;
            if (nextFree == mask && width < kMaxCodeWidth) {
                ++width;
                mask = (1u << width) - 1;
            }
            ++nextFree;
        }
        previous = code;
        while (depth > 0 && written < target.size()) {
            target[written++] = stack_[--depth];
        }
    }

    width_ = width;
    mask_ = mask;
    nextFree_ = nextFree;
    previous_ = previous;
    firstByte_ = firstByte;
    bitBuffer_ = bitBuffer;
    bitCount_ = bitCount;
    waitForByte_ = waitForByte;
    depth_ = depth;
    in_ = in;
    return written;
}

}  // namespace velmora
