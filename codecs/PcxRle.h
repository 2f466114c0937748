#pragma once
// The PCX run-length scheme: a byte with both top bits set (192..255) is a
// run of (byte & 63) copies of the next byte, any other byte is a literal.
// Runs may cross row boundaries, so one call expands a whole image.
//
// Runs are cut at the end of the output and a run byte without its value at
// the end of the input ends the decoding; nothing is checked or raised.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "codecs/Decoder.h"

namespace velmora {

class TPCXRLEDecoder final : public TDecoder {
public:
    // Expands packed size bytes into at most unpacked size bytes; leaves both
    // cursors where they were.
    void Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                std::int32_t unpackedSize) override;
    void Pack(const std::uint8_t*, std::uint8_t*, std::uint32_t, std::uint32_t& bytesStored) override {
        bytesStored = 0;
    }

    // The same on spans; answers how many bytes were written.
    static std::size_t Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target);
};

// The same scheme over data read in pieces and expanded a row at a time: a
// run that does not fit one target goes on in the next, and a run byte whose
// value is not in the piece yet waits for the next piece. Fed the pieces of
// a stream, it gives the bytes Decode gives for the whole stream.
class TPCXRLEPieceDecoder {
public:
    // Fills target from the front of source until target is full or source
    // can give no more; source is left holding the bytes not used. Answers
    // how many bytes were written.
    std::size_t Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t> target);

private:
    std::size_t runLeft_ = 0;
    std::uint8_t runValue_ = 0;
};

// Run-length data read a piece at a time and expanded a row at a time, so
// that neither the data nor the picture is held whole.
class TPCXRLERowReader {
public:
    // Fills the start of piece with the next bytes of the data and answers
    // how many it gave; 0 at the end of the data.
    using TReadPiece = std::function<std::size_t(std::span<std::uint8_t> piece)>;

    explicit TPCXRLERowReader(TReadPiece read, std::size_t pieceBytes = 64 * 1024);

    // Expands the next bytes into row; answers how many it wrote, fewer
    // than the row only when the data has ended.
    std::size_t Next(std::span<std::uint8_t> row);

private:
    bool Refill();

    TReadPiece read_;
    TPCXRLEPieceDecoder decoder_;
    // A run byte whose value is still to come stays in front of the piece.
    std::vector<std::uint8_t> piece_;
    std::span<const std::uint8_t> source_;
};

}  // namespace velmora
