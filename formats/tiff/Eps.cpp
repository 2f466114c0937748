// Binary EPS layout: a 30-byte header (signature C5 D0 D3 C6, then offset
// and length of the PostScript, of a Windows metafile preview and of a TIFF
// preview, all little-endian 32-bit and counted from the header's start,
// then a 16-bit checksum), followed by the sections in any order.
//
// What a hostile file can do: point the preview into the header or past the
// end, or claim a length beyond the file. The preview is cut to its stated
// length and to the bytes the file holds, and the TIFF reader only ever sees
// those bytes; a preview that starts inside the header or holds nothing is
// refused.

#include "formats/tiff/Eps.h"

#include <algorithm>
#include <array>
#include <vector>

#include "formats/Messages.h"
#include "platform/ByteCursor.h"

namespace velmora {

const TGraphicClass TEPSGraphic::Class{
    "TEPSGraphic", &TTIFFGraphic::Class, [] { return std::unique_ptr<TGraphic>(std::make_unique<TEPSGraphic>()); },
    &TEPSGraphic::AcceptsStream};

namespace readers {
const TGraphicClass& EpsClass() {
    return TEPSGraphic::Class;
}
}  // namespace readers

namespace {

constexpr const char* kShortName = "EPS";
constexpr std::size_t kHeaderSize = 30;
constexpr std::uint32_t kSignature = 0xC6D3D0C5;

struct TEpsHeader {
    std::uint32_t Signature = 0;
    std::uint32_t TiffOffset = 0;
    std::uint32_t TiffLength = 0;
};

TEpsHeader ParseHeader(std::span<const std::uint8_t> bytes) {
    TByteCursor cursor(bytes);
    TEpsHeader header;
    header.Signature = cursor.U32LE();
    cursor.Skip(16);  // PostScript and metafile sections
    header.TiffOffset = cursor.U32LE();
    header.TiffLength = cursor.U32LE();
    return header;
}

// A preview may start right after the header; it must start inside the
// stream and hold at least one byte.
bool HasPreview(const TEpsHeader& header, std::int64_t remaining) {
    return header.Signature == kSignature && header.TiffOffset >= kHeaderSize && header.TiffLength > 0 &&
           header.TiffLength <= INT32_MAX && std::int64_t{header.TiffOffset} < remaining;
}

}  // namespace

bool TEPSGraphic::AcceptsStream(TStream& stream) {
    std::array<std::uint8_t, kHeaderSize> bytes{};
    if (stream.Remaining() <= static_cast<std::int64_t>(kHeaderSize) || !stream.Peek(bytes.data(), bytes.size())) {
        return false;
    }
    return HasPreview(ParseHeader(bytes), stream.Remaining());
}

void TEPSGraphic::LoadFromStream(TStream& stream) {
    const std::int64_t start = stream.Position();
    std::array<std::uint8_t, kHeaderSize> bytes{};
    stream.ReadBuffer(bytes.data(), bytes.size());
    const TEpsHeader header = ParseHeader(bytes);
    const std::int64_t remaining = std::max<std::int64_t>(stream.Size() - start, 0);
    if (!HasPreview(header, remaining)) {
        RaiseFormatError(msg::InvalidImage, {kShortName});
    }
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(header.TiffLength, remaining - header.TiffOffset));
    std::vector<std::uint8_t> preview(count);
    stream.SetPosition(start + header.TiffOffset);
    stream.ReadBuffer(preview.data(), preview.size());
    preview_ = std::make_unique<TMemoryStream>(std::move(preview));
    TTIFFGraphic::LoadFromStream(*preview_);
}

}  // namespace velmora
