#pragma once
// Run-length packets of Targa image types 9, 10 and 11: a count byte c, then
// one pixel repeated (c & 0x7F) + 1 times when bit 7 is set, else that many
// pixels stored one after the other.
//
// Writers are allowed to let a packet run on into the next row, so the part
// of a packet that does not fit the row being decoded is kept and continues
// the next row. Pixels count as units: Unpack writes at most unpackedSize
// pixels and reads at most packedSize bytes.

#include <array>
#include <cstddef>
#include <cstdint>

#include "codecs/Decoder.h"

namespace velmora {

class TTargaRLEDecoder final : public TDecoder {
public:
    // pixelDepth is the file's pixel size: 8, 15, 16, 24 or 32 bits. Any
    // other depth decodes nothing.
    explicit TTargaRLEDecoder(std::uint8_t pixelDepth);

    // Moves source past the bytes used; target stays where it was.
    void Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                std::int32_t unpackedSize) override;
    // Encodes count pixels into packets that stay within them. target must
    // hold MaxPackedSize(count) bytes.
    void Pack(const std::uint8_t* source, std::uint8_t* target, std::uint32_t count,
              std::uint32_t& bytesStored) override;

    std::uint8_t PixelDepth() const { return pixelDepth_; }
    std::size_t PixelBytes() const { return pixelBytes_; }
    // Pixels the last Unpack wrote; fewer than asked when the data ran out.
    std::uint32_t PixelsWritten() const { return pixelsWritten_; }
    // The worst case of Pack for count pixels.
    std::size_t MaxPackedSize(std::uint32_t count) const;

private:
    std::uint8_t pixelDepth_;
    std::size_t pixelBytes_;
    std::uint32_t pixelsWritten_ = 0;
    // What is left of a packet that ran past the end of the last row.
    std::uint32_t pendingCount_ = 0;
    bool pendingRun_ = false;
    std::array<std::uint8_t, 4> runValue_{};
};

}  // namespace velmora
