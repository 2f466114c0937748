/*
 * Walks the nested blocks of a picture file and hands back plain values: header fields,
 * attributes, a palette and one layer's channel planes. The stream position is the shared state,
 * so the calls must follow file order: file header, attributes, then the blocks LoadFromStream
 * loops over. A layer bank goes through ReadFirstLayer to ReadLayerHeader, then ReadChannel and
 * ReadChannelData for each channel. Each block header yields an absolute End, which serves as the
 * limit for the blocks inside it and as the place to resume, however much of the block was
 * consumed.
 */
#include "formats/psp/PspBlocks.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <string_view>

#include "codecs/LZ77Decoder.h"
#include "codecs/PspRle.h"
#include "color/ColorManager.h"
#include "formats/StreamLimits.h"
#include "platform/ByteCursor.h"
#include "platform/Stream.h"

namespace velmora::psp {

namespace {

constexpr std::string_view kSignature = "Paint Shop Pro Image File";
constexpr std::uint16_t kFirstMajorVersion = 3;
constexpr std::uint8_t kMarkerByte = 0x7E;
constexpr std::array<std::uint8_t, 4> kMarker{'~', 'B', 'K', 0};
constexpr std::uint16_t kLayerBlock = 4;
// ReadAttributes decodes the first 28 of these bytes; the rest are read and dropped.
constexpr std::size_t kAttributeBytes = 42;
constexpr std::int64_t kLayerNameBytes = 256;  // version 3
// Of these only the first byte, the layer's type, is looked at.
constexpr std::size_t kLayerInfoBytes = 115;
constexpr std::size_t kChannelInfoBytes = 12;
constexpr std::uint32_t kMaxPaletteEntries = 256;
constexpr std::uint16_t kImageBitmap = 0;  // other bitmap types are masks, selections, thumbnails

bool IsVersion3(std::uint16_t major) {
    return major == kFirstMajorVersion;
}

// The clamp to 0 matters: a position already past limit would otherwise become a huge unsigned
// allowance and let any count through.
void RequireWithin(TStream& stream, std::uint64_t count, std::int64_t limit) {
    if (count > static_cast<std::uint64_t>(std::max<std::int64_t>(limit - stream.Position(), 0))) {
        RaiseReadError();
    }
}

// Moves to the end of a chunk that counts its size from its own start; a
// size that would not move forward or that leaves the layer is refused.
void EndChunk(TStream& stream, std::int64_t start, std::uint32_t size, std::int64_t limit) {
    // The size includes its own 4-byte field, hence the minimum. The sum is 64-bit and cannot
    // wrap: start 100 with size 0xFFFFFFFF gives 4294967395, which fails the limit test.
    if (size < 4 || start + size > limit) {
        RaiseReadError();
    }
    stream.SetPosition(start + size);
}

// Reads a layer's header chunks; answers its channel count, or nothing when
// the layer is not a raster layer.
std::optional<std::uint16_t> ReadLayerHeader(const TPspContext& context, const TBlockHeader& layer) {
    TStream& stream = context.Stream;
    std::array<std::uint8_t, kLayerInfoBytes> info{};
    // Version 3 has a fixed-length name and no chunk sizes, so the fields are read straight
    // through. Here only type 0 counts as raster; the later layout below accepts 0 and 1.
    if (IsVersion3(context.Major)) {
        stream.Seek(kLayerNameBytes, TSeekOrigin::soCurrent);
        stream.ReadBuffer(info.data(), info.size());
        ReadU16LE(stream);  // bitmap count
        const std::uint16_t channels = ReadU16LE(stream);
        RequireWithin(stream, 0, layer.End);
        return info[0] == 0 ? std::optional(channels) : std::nullopt;
    }
    const std::int64_t infoStart = stream.Position();
    const std::uint32_t infoSize = ReadU32LE(stream);
    // The length is read before the seek starts, so the skip counts from the byte after the length
    // field.
    stream.Seek(ReadU16LE(stream), TSeekOrigin::soCurrent);  // the name
    stream.ReadBuffer(info.data(), info.size());
    // Jumping by the stated size also passes over anything a longer chunk holds after the known
    // 115 bytes.
    EndChunk(stream, infoStart, infoSize, layer.End);
    if (info[0] > 1) {
        return std::nullopt;
    }
    // Later versions put whole blocks here (they start with the marker,
    // which no sane chunk size equals).
    std::array<std::uint8_t, 4> next{};
    // Peek leaves the position alone, so a chunk size found here can still be read below. Each
    // pass moves on by at least a block header, so the loop ends.
    while (stream.Peek(next.data(), next.size()) && next == kMarker) {
        stream.SetPosition(ReadBlockHeader(stream, context.Major, layer.End).End);
    }
    const std::int64_t bitmapStart = stream.Position();
    const std::uint32_t bitmapSize = ReadU32LE(stream);
    ReadU16LE(stream);  // bitmap count
    const std::uint16_t channels = ReadU16LE(stream);
    EndChunk(stream, bitmapStart, bitmapSize, layer.End);
    return channels;
}

// Fills the plane to exactly PlaneBytes; data that ends early leaves zeros in the remainder. The
// caller moves to the channel's end afterwards, so surplus stored bytes may stay unread.
void ReadChannelData(const TPspContext& context, std::size_t stored, std::vector<std::uint8_t>& plane) {
    TStream& stream = context.Stream;
    plane.assign(context.PlaneBytes, 0);
    if (context.Compression == kNoCompression) {
        stream.ReadBuffer(plane.data(), std::min(stored, plane.size()));
        return;
    }
    std::vector<std::uint8_t> packed(stored);
    stream.ReadBuffer(packed.data(), packed.size());
    if (context.Compression == kRunLength) {
        TPSPRLEDecoder::Decode(packed, plane);
        return;
    }
    // A damaged stream keeps what was inflated before the damage.
    TLZ77Decoder inflater(TLZ77Decoder::FinishFlush, false);
    // Only deflated data gets this far, since LoadFromStream refuses compression values above
    // kLz77 before any layer is read. The decoder takes signed 32-bit counts, so longer input is
    // cut at INT32_MAX.
    const std::uint8_t* source = packed.data();
    std::uint8_t* target = plane.data();
    inflater.BeginUnpack();
    inflater.Unpack(source, target, static_cast<std::int32_t>(std::min<std::size_t>(packed.size(), INT32_MAX)),
                    static_cast<std::int32_t>(plane.size()));
    inflater.EndUnpack();
}

// The channel type indexes planes directly, 0 for the composite and 1 to 3 for red, green and
// blue.
void ReadChannel(const TPspContext& context, const TBlockHeader& layer, TLayerPlanes& planes) {
    TStream& stream = context.Stream;
    const TBlockHeader channel = ReadBlockHeader(stream, context.Major, layer.End);
    if (!IsVersion3(context.Major)) {
        ReadU32LE(stream);  // chunk size
    }
    std::array<std::uint8_t, kChannelInfoBytes> bytes{};
    stream.ReadBuffer(bytes.data(), bytes.size());
    TByteCursor cursor(bytes);
    const std::uint32_t compressedLength = cursor.U32LE();
    cursor.Skip(4);  // the uncompressed length: the plane's size is known
    const std::uint16_t bitmapType = cursor.U16LE();
    const std::uint16_t channelType = cursor.U16LE();
    // A transparency or other mask never stands in for the picture's
    // samples. The first channel of each kind is kept: a file repeating one
    // thousands of times would otherwise refill a whole plane each time.
    if (channelType < planes.size() && bitmapType == kImageBitmap && planes[channelType].empty()) {
        // The stated length is cut to what the block still holds, which also bounds the buffer for
        // packed data. In version 3 a 20-byte block has 8 bytes left after the 12 info bytes, so a
        // stated 500 becomes 8.
        const std::int64_t left = std::max<std::int64_t>(channel.End - stream.Position(), 0);
        ReadChannelData(context, static_cast<std::size_t>(std::min<std::int64_t>(compressedLength, left)),
                        planes[channelType]);
    }
    stream.SetPosition(channel.End);
}

}  // namespace

bool TPspFileHeader::Accepted() const {
    return Signature && Major >= kFirstMajorVersion;
}

// One byte is enough where a block is expected; ReadLayerHeader compares all four because a chunk
// size may stand in the same place.
bool TBlockHeader::Marked() const {
    return Marker[0] == kMarkerByte;
}

// Needs at least 34 bytes, as the major version sits at offset 32. The signature is compared
// without regard to case.
TPspFileHeader ParseFileHeader(std::span<const std::uint8_t> bytes) {
    TPspFileHeader header;
    header.Signature = std::ranges::equal(bytes.first(kSignature.size()), kSignature, [](std::uint8_t a, char b) {
        return std::toupper(a) == std::toupper(static_cast<unsigned char>(b));
    });
    TByteCursor cursor(bytes);
    cursor.Skip(32);
    header.Major = cursor.U16LE();
    return header;
}

TPspFileHeader ReadFileHeader(TStream& stream) {
    std::array<std::uint8_t, kFileHeaderSize> bytes{};
    stream.ReadBuffer(bytes.data(), bytes.size());
    return ParseFileHeader(bytes);
}

std::size_t BlockHeaderSize(std::uint16_t major) {
    return IsVersion3(major) ? 14 : 10;
}

// Does not test the marker; callers that care ask Marked().
TBlockHeader ReadBlockHeader(TStream& stream, std::uint16_t major, std::int64_t limit) {
    std::array<std::uint8_t, 14> bytes{};
    const std::size_t size = BlockHeaderSize(major);
    stream.ReadBuffer(bytes.data(), size);
    TByteCursor cursor(std::span<const std::uint8_t>(bytes).first(size));
    TBlockHeader block;
    std::ranges::copy(cursor.Take(4), block.Marker.begin());
    block.Id = cursor.U16LE();
    if (IsVersion3(major)) {
        cursor.Skip(4);  // initial data length
    }
    // The stream already stands behind the whole header here. A 10-byte header at 36 with length
    // 46 gives End 46 + 46 = 92.
    block.End = stream.Position() + cursor.U32LE();
    if (block.End > limit) {
        RaiseReadError();
    }
    return block;
}

TAttributes ReadAttributes(TStream& stream, std::uint16_t major) {
    const TBlockHeader block = ReadBlockHeader(stream, major, stream.Size());
    if (!IsVersion3(major)) {
        ReadU32LE(stream);  // chunk size
    }
    std::array<std::uint8_t, kAttributeBytes> bytes{};
    stream.ReadBuffer(bytes.data(), bytes.size());
    TByteCursor cursor(bytes);
    TAttributes attributes;
    attributes.Width = cursor.U32LE();
    attributes.Height = cursor.U32LE();
    // The low half gets its own statement because the operands of | have no fixed evaluation
    // order, and the two reads must not swap.
    const std::uint64_t low = cursor.U32LE();
    attributes.Resolution = std::bit_cast<double>(low | (std::uint64_t{cursor.U32LE()} << 32));
    attributes.Metric = cursor.U8();
    attributes.Compression = cursor.U16LE();
    attributes.BitDepth = cursor.U16LE();
    cursor.Skip(2 + 4);  // plane count, colour count
    attributes.Greyscale = cursor.U8() != 0;
    stream.SetPosition(block.End);
    return attributes;
}

HPALETTE ReadPalette(const TPspContext& context, const TBlockHeader& block, const TColorManager& converter) {
    TStream& stream = context.Stream;
    if (!IsVersion3(context.Major)) {
        ReadU32LE(stream);  // chunk size
    }
    // Capped before the size check: a count of 1000 becomes 256, so just 1024 bytes must fit in
    // the block.
    const std::uint32_t entries = std::min(ReadU32LE(stream), kMaxPaletteEntries);
    RequireWithin(stream, std::uint64_t{entries} * 4, block.End);
    std::vector<std::uint8_t> bytes(std::size_t{entries} * 4);
    stream.ReadBuffer(bytes.data(), bytes.size());
    return converter.BuildColorPalette({bytes}, PaletteLayout::Interleaved4x8, entries, true);
}

std::optional<TLayer> ReadFirstLayer(const TPspContext& context, const TBlockHeader& bank) {
    TStream& stream = context.Stream;
    const auto headerSize = static_cast<std::int64_t>(BlockHeaderSize(context.Major));
    while (stream.Position() + headerSize <= bank.End) {
        const TBlockHeader layer = ReadBlockHeader(stream, context.Major, bank.End);
        if (!layer.Marked() || layer.Id != kLayerBlock) {
            return std::nullopt;
        }
        // Layers of other types are stepped over through layer.End. A raster layer is returned
        // even if some planes stayed empty; LoadFromStream checks for the ones it needs.
        if (const auto channels = ReadLayerHeader(context, layer)) {
            TLayer result;
            result.ChannelCount = *channels;
            for (std::uint16_t i = 0; i < *channels; ++i) {
                ReadChannel(context, layer, result.Planes);
            }
            return result;
        }
        stream.SetPosition(layer.End);
    }
    return std::nullopt;
}

}  // namespace velmora::psp
