#pragma once
// The block layer of Paintshop Pro files: the file header, block headers,
// the image attributes, palettes and the layers with their channels. Every
// length is checked against the block around it before it is used.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/Dib.h"

namespace velmora {

class TColorManager;
class TStream;

namespace psp {

inline constexpr std::size_t kFileHeaderSize = 36;
inline constexpr std::uint16_t kPaletteBlock = 2;
inline constexpr std::uint16_t kLayerBankBlock = 3;

enum PspCompression : std::uint16_t { kNoCompression = 0, kRunLength = 1, kLz77 = 2, kJpeg = 3 };

struct TPspFileHeader {
    bool Signature = false;
    std::uint16_t Major = 0;

    bool Accepted() const;
};

TPspFileHeader ParseFileHeader(std::span<const std::uint8_t> bytes);
TPspFileHeader ReadFileHeader(TStream& stream);

// 14 bytes in version 3, 10 after.
std::size_t BlockHeaderSize(std::uint16_t major);

struct TBlockHeader {
    std::array<std::uint8_t, 4> Marker{};
    std::uint16_t Id = 0;
    std::int64_t End = 0;  // where the next block starts

    bool Marked() const;
};

// A block whose data would run past limit (the end of the file or of the
// block around it) is the stream read error.
TBlockHeader ReadBlockHeader(TStream& stream, std::uint16_t major, std::int64_t limit);

struct TAttributes {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    double Resolution = 0.0;
    std::uint8_t Metric = 0;
    std::uint16_t Compression = 0;
    std::uint16_t BitDepth = 0;
    bool Greyscale = false;
};

// The first block after the file header, whatever its id; leaves the stream
// at the block's end.
TAttributes ReadAttributes(TStream& stream, std::uint16_t major);

// What a load needs to read blocks and channels.
struct TPspContext {
    TStream& Stream;
    std::uint16_t Major;
    std::uint16_t Compression;
    std::size_t PlaneBytes;  // stride x height
};

// At most 256 entries, blue, green, red.
HPALETTE ReadPalette(const TPspContext& context, const TBlockHeader& block, const TColorManager& converter);

// The composite (grey levels or indices), red, green and blue planes of a
// layer, each stride x height bytes; empty until an image channel fills it.
using TLayerPlanes = std::array<std::vector<std::uint8_t>, 4>;

struct TLayer {
    TLayerPlanes Planes;
    std::uint16_t ChannelCount = 0;
};

// The first raster layer of a layer bank, if there is one before a block
// that is not a layer.
std::optional<TLayer> ReadFirstLayer(const TPspContext& context, const TBlockHeader& bank);

}  // namespace psp
}  // namespace velmora
