#pragma once
// The two headers at the start of a bitmap file, read and checked before
// anything is sized, shared by the parts of the bitmap reader.

#include <cstdint>
#include <span>

#include "platform/Dib.h"
#include "platform/Stream.h"

namespace velmora::bmp {

// The platform bitmap's one message for a file it cannot read.
inline constexpr const char* kInvalidBitmap = "Bitmap image is not valid";

[[noreturn]] void RaiseInvalidBitmap();

enum : std::uint32_t {
    BI_RGB = 0,
    BI_RLE8 = 1,
    BI_RLE4 = 2,
    BI_BITFIELDS = 3,
    BI_ALPHABITFIELDS = 6,
};

inline constexpr std::uint32_t kFileHeaderSize = 14;
inline constexpr std::uint32_t kCoreHeaderSize = 12;
inline constexpr std::uint32_t kInfoHeaderSize = 40;
inline constexpr std::uint32_t kOs2ShortHeaderSize = 16;
inline constexpr std::uint32_t kOs2HeaderSize = 64;
inline constexpr std::uint32_t kMaxHeaderSize = 124;

struct TChannelMasks {
    std::uint32_t Red = 0;
    std::uint32_t Green = 0;
    std::uint32_t Blue = 0;
    std::uint32_t Alpha = 0;
};

struct TBmpHeader {
    std::uint32_t DataOffset = 0;  // bfOffBits, from the start of the file
    std::uint32_t HeaderSize = 0;
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    bool TopDown = false;
    std::uint16_t Planes = 0;
    std::uint16_t BitCount = 0;
    std::uint32_t Compression = BI_RGB;
    std::uint32_t ColorsUsed = 0;
    TChannelMasks Masks;
    bool HeaderHasMasks = false;  // 52 bytes and more (56 and more: alpha too)
    bool Os2 = false;             // OS/2 2.x: compression 3 and 4 mean other things
    bool CoreTable = false;       // colour table of 3-byte RGBTRIPLEs
};

// Reads exactly bytes.size() bytes; a short read is a truncated file.
void ReadExact(TStream& stream, std::span<std::uint8_t> bytes);

// The file header and the info header of any known kind, the stream left
// just behind them.
TBmpHeader ReadHeader(TStream& stream);

// Masks must be runs of bits inside the pixel that do not overlap.
void CheckMasks(const TChannelMasks& m, unsigned bitCount);

// Depth and compression must fit together; the core header knows no
// compression and no 16- or 32-bit pixels.
void CheckHeader(const TBmpHeader& h);

}  // namespace velmora::bmp
