/*
 * Expands PCX runs either in one call over the whole data or piece by piece. The row reader asks
 * its callback for more data whenever the piece decoder leaves a row unfilled. An unfinished run
 * is kept in the decoder and a run byte without its value in the buffer, so neither is lost
 * between rows or pieces.
 */
#include "codecs/PcxRle.h"

#include <algorithm>
#include <cstring>

namespace velmora {

namespace {
constexpr std::uint8_t kRunFlags = 0xC0;
constexpr std::uint8_t kRunLengthMask = 0x3F;
}  // namespace

void TPCXRLEDecoder::Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                            std::int32_t unpackedSize) {
    if (packedSize <= 0 || unpackedSize <= 0) {
        return;
    }
    Decode({source, static_cast<std::size_t>(packedSize)}, {target, static_cast<std::size_t>(unpackedSize)});
}

std::size_t TPCXRLEDecoder::Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target) {
    std::size_t in = 0;
    std::size_t out = 0;
    while (in < source.size() && out < target.size()) {
        const std::uint8_t byte = source[in++];
        if ((byte & kRunFlags) != kRunFlags) {
            target[out++] = byte;
            continue;
        }
        if (in == source.size()) {
            break;
        }
        const std::uint8_t value = source[in++];
        // 0xC5 asks for 5 copies, cut to 2 when the target has 2 bytes left; 0xC0 uses up its
        // value byte and writes nothing.
        const std::size_t count = std::min<std::size_t>(byte & kRunLengthMask, target.size() - out);
        std::fill_n(target.begin() + static_cast<std::ptrdiff_t>(out), count, value);
        out += count;
    }
    return out;
}

std::size_t TPCXRLEPieceDecoder::Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t> target) {
    std::size_t in = 0;
    std::size_t out = 0;
    const auto continueRun = [&] {
        const std::size_t count = std::min(runLeft_, target.size() - out);
        std::fill_n(target.begin() + static_cast<std::ptrdiff_t>(out), count, runValue_);
        out += count;
        runLeft_ -= count;
    };
    // A run cut by the previous target goes first, before new input is read: 5 copies with room
    // for 3 put the other 2 at the start of the next row.
    continueRun();
    while (in < source.size() && out < target.size()) {
        const std::uint8_t byte = source[in];
        if ((byte & kRunFlags) != kRunFlags) {
            target[out++] = byte;
            ++in;
            continue;
        }
        // Leaving in on the run byte keeps it in source, so it can be offered again with its value
        // behind it.
        if (in + 1 == source.size()) {
            break;
        }
        runLeft_ = byte & kRunLengthMask;
        runValue_ = source[in + 1];
        in += 2;
        continueRun();
    }
    source = source.subspan(in);
    return out;
}

// The extra byte is the place for a kept run byte, so even a piece size of 0 leaves room to read
// its value.
TPCXRLERowReader::TPCXRLERowReader(TReadPiece read, std::size_t pieceBytes)
    : read_(std::move(read)), piece_(std::max<std::size_t>(pieceBytes, 1) + 1) {}

std::size_t TPCXRLERowReader::Next(std::span<std::uint8_t> row) {
    std::size_t got = decoder_.Decode(source_, row);
    while (got < row.size() && Refill()) {
        got += decoder_.Decode(source_, row.subspan(got));
    }
    return got;
}

bool TPCXRLERowReader::Refill() {
    // The decoder stops short of a row only with at most one byte left.
    const std::size_t kept = std::min(source_.size(), piece_.size() - 1);
    // source_ is a view into piece_ itself, so the leftover must reach the front before the read
    // overwrites it.
    if (kept > 0) {
        std::memmove(piece_.data(), source_.data(), kept);
    }
    const std::size_t got = std::min(read_(std::span(piece_).subspan(kept)), piece_.size() - kept);
    source_ = std::span<const std::uint8_t>(piece_).first(kept + got);
    return got > 0;
}

}  // namespace velmora
