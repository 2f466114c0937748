/*
 * Reads the headers of a bitmap file into one TBmpHeader and refuses combinations the reader
 * cannot handle. ReadHeader only gathers fields and rejects an unknown signature, header size or
 * negative width; CheckHeader then judges size, depth and compression together. CheckMasks comes
 * last, because after a 40-byte header the caller still has to read the masks from the stream.
 * Failures found here end in RaiseInvalidBitmap.
 */
#include "platform/BmpHeader.h"

#include <array>
#include <bit>

#include "platform/ByteCursor.h"
#include "platform/Exceptions.h"

namespace velmora::bmp {
namespace {

bool IsKnownHeaderSize(std::uint32_t size) {
    switch (size) {
        case kCoreHeaderSize:
        case kOs2ShortHeaderSize:
        case kInfoHeaderSize:
        case 52:
        case 56:
        case kOs2HeaderSize:
        case 108:
        case kMaxHeaderSize: return true;
        default: return false;
    }
}

// Shifts the mask down to bit 0 and adds one: a solid run carries out completely and shares no bit
// with the sum. 0x7C00 becomes 0x1F, and 0x1F & 0x20 is 0; 0x0500 becomes 5, and 5 & 6 is 4, so it
// fails. Zero, a channel that is absent, passes.
bool IsContiguous(std::uint32_t mask) {
    if (mask == 0) {
        return true;
    }
    const std::uint32_t shifted = mask >> std::countr_zero(mask);
    return (shifted & (shifted + 1)) == 0;
}

}  // namespace

void RaiseInvalidBitmap() {
    throw EInvalidGraphic(kInvalidBitmap);
}

void ReadExact(TStream& stream, std::span<std::uint8_t> bytes) {
    if (stream.Read(bytes.data(), bytes.size()) != bytes.size()) {
        RaiseInvalidBitmap();
    }
}

TBmpHeader ReadHeader(TStream& stream) {
    std::array<std::uint8_t, kFileHeaderSize + kMaxHeaderSize> bytes{};
    // The header's size is its own first field, so 14 + 4 bytes are read first and the rest once
    // that size is known to fit the buffer.
    ReadExact(stream, std::span(bytes).first(kFileHeaderSize + 4));
    TByteCursor file(bytes);
    if (file.U8() != 'B' || file.U8() != 'M') {
        RaiseInvalidBitmap();
    }
    file.Skip(8);  // file size and reserved words: writers disagree on both
    TBmpHeader h;
    h.DataOffset = file.U32LE();
    h.HeaderSize = file.U32LE();
    if (!IsKnownHeaderSize(h.HeaderSize)) {
        RaiseInvalidBitmap();
    }
    ReadExact(stream, std::span(bytes).subspan(kFileHeaderSize + 4, h.HeaderSize - 4));
    // This cursor ends where the declared header ends, so a field beyond it cannot be taken from
    // the zeroed rest of the buffer.
    TByteCursor info{std::span(bytes).subspan(kFileHeaderSize + 4, h.HeaderSize - 4)};

    if (h.HeaderSize == kCoreHeaderSize) {
        h.Width = info.U16LE();
        h.Height = info.U16LE();
        h.Planes = info.U16LE();
        h.BitCount = info.U16LE();
        h.CoreTable = true;
        return h;
    }
    const auto width = static_cast<std::int32_t>(info.U32LE());
    const auto height = static_cast<std::int32_t>(info.U32LE());
    if (width < 0) {
        RaiseInvalidBitmap();
    }
    h.Width = static_cast<std::uint32_t>(width);
    h.TopDown = height < 0;
    // Negating as unsigned is defined even for the lowest 32-bit value, which gives 2147483648
    // rows; a stored -4 gives 4 rows, top-down.
    h.Height = h.TopDown ? 0u - static_cast<std::uint32_t>(height) : static_cast<std::uint32_t>(height);
    h.Planes = info.U16LE();
    h.BitCount = info.U16LE();
    h.Os2 = h.HeaderSize == kOs2ShortHeaderSize || h.HeaderSize == kOs2HeaderSize;
    // The 16 bytes end after the bit count, so compression and colour count keep their defaults,
    // BI_RGB and 0.
    if (h.HeaderSize == kOs2ShortHeaderSize) {
        return h;
    }
    h.Compression = info.U32LE();
    info.Skip(12);  // image size (often 0 or wrong; never needed) and resolution
    h.ColorsUsed = info.U32LE();
    info.Skip(4);  // important colours
    // The 64-byte OS/2 header is long enough to pass the size test, but its bytes here are not
    // masks.
    if (!h.Os2 && h.HeaderSize >= 52) {
        h.HeaderHasMasks = true;
        h.Masks.Red = info.U32LE();
        h.Masks.Green = info.U32LE();
        h.Masks.Blue = info.U32LE();
        if (h.HeaderSize >= 56) {
            h.Masks.Alpha = info.U32LE();
        }
    }
    return h;
}

void CheckMasks(const TChannelMasks& m, unsigned bitCount) {
    // Shifting a 32-bit value by 32 is undefined, so that depth has its own case; 16 bits give
    // 0xFFFF.
    const std::uint32_t pixelBits = bitCount == 32 ? 0xFFFFFFFFu : (1u << bitCount) - 1;
    const std::uint32_t all = m.Red | m.Green | m.Blue | m.Alpha;
    const bool overlap = (m.Red & m.Green) || (m.Red & m.Blue) || (m.Green & m.Blue) ||
                         (m.Alpha & (m.Red | m.Green | m.Blue));
    if (overlap || (all & ~pixelBits) != 0 || !IsContiguous(m.Red) || !IsContiguous(m.Green) ||
        !IsContiguous(m.Blue) || !IsContiguous(m.Alpha)) {
        RaiseInvalidBitmap();
    }
}

void CheckHeader(const TBmpHeader& h) {
    if (h.Width == 0 || h.Height == 0 || h.Planes != 1) {
        RaiseInvalidBitmap();
    }
    const unsigned bits = h.BitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        RaiseInvalidBitmap();
    }
    if (h.CoreTable && (bits == 16 || bits == 32)) {
        RaiseInvalidBitmap();
    }
    switch (h.Compression) {
        case BI_RGB: break;
        // RLE rows always run bottom-up.
        case BI_RLE8:
            if (bits != 8 || h.TopDown) {
                RaiseInvalidBitmap();
            }
            break;
        case BI_RLE4:
            if (bits != 4 || h.TopDown) {
                RaiseInvalidBitmap();
            }
            break;
        case BI_BITFIELDS:
        case BI_ALPHABITFIELDS:
            // OS/2 2.x uses 3 and 4 for Huffman 1D and RLE24, which the
            // platform bitmap does not read.
            if (h.Os2 || (bits != 16 && bits != 32)) {
                RaiseInvalidBitmap();
            }
            break;
        default: RaiseInvalidBitmap();
    }
    // Deeper pictures are not limited here, since LoadBitmap reads a palette only up to 8 bits.
    if (bits <= 8 && h.ColorsUsed > kMaxPaletteEntries) {
        RaiseInvalidBitmap();
    }
}
}  // namespace velmora::bmp
