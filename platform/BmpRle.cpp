/*
 * Expands run-length data into the palette indices of a surface. DecodeRle takes byte pairs from
 * TRleInput, which refills its buffer in chunks, and writes through SetPixel. The position may
 * move past the image; writes are clipped, while the input is still consumed in full so that the
 * next pair is found.
 */
#include "platform/BmpRle.h"

#include <algorithm>
#include <array>

#include "platform/BmpHeader.h"

namespace velmora::bmp {
namespace {

// At 4 bits the even pixel is the high half of the byte, and the neighbour's half is kept: x = 3
// changes only the low half of row[1].
void SetPixel(std::uint8_t* row, std::uint64_t x, unsigned bits, std::uint8_t index) {
    if (bits == 8) {
        row[x] = index;
    } else if (x & 1) {
        row[x >> 1] = static_cast<std::uint8_t>((row[x >> 1] & 0xF0u) | (index & 0x0Fu));
    } else {
        row[x >> 1] = static_cast<std::uint8_t>((row[x >> 1] & 0x0Fu) | (index << 4));
    }
}

}  // namespace

void TRleInput::Refill() {
    if (left_ == 0) {
        RaiseInvalidBitmap();
    }
    buffer_.resize(static_cast<std::size_t>(std::min(left_, kChunk)));
    ReadExact(stream_, buffer_);
    left_ -= buffer_.size();
    pos_ = 0;
}

void DecodeRle(TRleInput& in, TDib& dib, unsigned bits) {
    const std::uint64_t width = dib.Width;
    const std::uint64_t height = dib.Height;
    std::uint64_t x = 0;
    std::uint64_t line = 0;  // counted from the bottom
    std::array<std::uint8_t, 255> literal{};
    // A full last line also ends decoding, so a missing end-of-bitmap code does no harm there.
    while (line < height && !(line == height - 1 && x >= width)) {
        std::uint8_t* row = dib.Row(static_cast<std::uint32_t>(height - 1 - line));
        const unsigned count = in.U8();
        const unsigned code = in.U8();
        if (count > 0) {
            // With width 10, x = 8 and count 5, two pixels are written and x becomes 13; later
            // runs on this line then write nothing.
            const std::uint64_t end = std::min<std::uint64_t>(x + count, width);
            for (std::uint64_t i = 0; x + i < end; ++i) {
                // At 4 bits the two halves alternate: code 0x5A with count 3 gives 5, 10, 5.
                const auto index = bits == 8 ? code : ((i & 1) ? code & 0x0Fu : code >> 4);
                SetPixel(row, x + i, bits, static_cast<std::uint8_t>(index));
            }
            x += count;
            continue;
        }
        switch (code) {
            case 0:
                ++line;
                x = 0;
                break;
            case 1: return;
            case 2:
                x += in.U8();
                line += in.U8();
                break;
            default: {
                // Here code is 3 to 255, so literal always has room; 5 pixels at 4 bits take 3
                // bytes plus a pad byte.
                const std::size_t bytes = bits == 8 ? code : (code + 1) / 2;
                for (std::size_t i = 0; i < bytes; ++i) {
                    literal[i] = in.U8();
                }
                const std::uint64_t end = std::min<std::uint64_t>(x + code, width);
                for (std::uint64_t i = 0; x + i < end; ++i) {
                    const std::uint8_t b = literal[bits == 8 ? i : i / 2];
                    const auto index = bits == 8 ? b : ((i & 1) ? b & 0x0Fu : b >> 4);
                    SetPixel(row, x + i, bits, static_cast<std::uint8_t>(index));
                }
                x += code;
                // Some writers drop the pad byte of a final run.
                if ((bytes & 1) != 0 && !in.AtEnd()) {
                    in.U8();
                }
                break;
            }
        }
    }
}

}  // namespace velmora::bmp
