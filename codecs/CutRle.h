#pragma once
// Lines of Dr. Halo CUT files: a 2-byte byte count (not trusted), then
// packets: a count byte, 0 ending the line; bit 7 set repeats the next byte
// (count & 0x7F) times, clear copies the next (count & 0x7F) bytes.
//
// Unpack writes at most unpackedSize bytes (the row width): pixels beyond it
// are dropped while the line is still read up to its end byte, so the next
// line starts in the right place. It reads at most packedSize bytes; data that
// ends inside a line ends that line.

#include <cstdint>

#include "codecs/Decoder.h"

namespace velmora {

class TCUTRLEDecoder final : public TDecoder {
public:
    // Moves source just past the line's end byte (or to the end of the data);
    // target stays where it was.
    void Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                std::int32_t unpackedSize) override;
    // CUT files are never written.
    void Pack(const std::uint8_t* source, std::uint8_t* target, std::uint32_t count,
              std::uint32_t& bytesStored) override;

    // Pixels the last Unpack wrote.
    std::uint32_t PixelsWritten() const { return pixelsWritten_; }

private:
    std::uint32_t pixelsWritten_ = 0;
};

}  // namespace velmora
