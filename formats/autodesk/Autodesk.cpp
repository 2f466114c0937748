// Autodesk Animator layout, little-endian: signature 0x9119, width, height,
// x and y position, bits per pixel (8), compression (0), data size and 16
// reserved bytes; then 768 palette bytes and width x height index bytes.
//
// What a hostile file can do: claim a size of 0 or 65535 x 65535, or end
// early. The size is checked before the surface is allocated; rows the file
// does not hold stay 0, and reading stops at the end of the data rather than
// visiting every claimed row.

#include "formats/autodesk/Autodesk.h"

#include <array>
#include <vector>

#include "formats/Messages.h"
#include "platform/ByteCursor.h"
#include "platform/Checked.h"
#include "platform/Stream.h"

namespace velmora {

VELMORA_READER_CLASS(TAutodeskGraphic, AutodeskClass)

namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr std::uint16_t kSignature = 0x9119;
constexpr const char* kFormatName = "Autodesk";

}  // namespace

bool TAutodeskGraphic::AcceptsStream(TStream& stream) {
    if (stream.Remaining() <= static_cast<std::int64_t>(kHeaderSize)) {
        return false;
    }
    std::array<std::uint8_t, kHeaderSize> header{};
    return stream.Peek(header.data(), header.size()) && (header[0] | header[1] << 8) == kSignature && header[10] == 8 && header[11] == 0;
}

bool TAutodeskGraphic::ProbeProperties(TStream& stream, std::uint32_t imageIndex) {
    TVuvaradEzGraphic::ProbeProperties(stream, imageIndex);
    if (ReadU16LE(stream) != kSignature) {
        return false;
    }
    std::array<std::uint8_t, kHeaderSize - 2> rest{};
    stream.ReadBuffer(rest.data(), rest.size());
    TByteCursor cursor(rest);
    ImageInfo.ColorModel = ColorModel::Indexed;
    ImageInfo.Width = cursor.U16LE();
    ImageInfo.Height = cursor.U16LE();
    ImageInfo.SampleBits = 8;
    ImageInfo.SampleCount = 1;
    ImageInfo.PixelBits = 8;
    ImageInfo.CompressionKind = CompressionKind::None;
    return ImageInfo.Width > 0 && ImageInfo.Height > 0;
}

void TAutodeskGraphic::LoadFromStream(TStream& stream) {
    if (!BeginLoad(stream, msg::Transfering)) {
        RaiseFormatError(msg::InvalidImage, {kFormatName});
    }
    const std::uint32_t width = ImageInfo.Width;
    const std::uint32_t height = ImageInfo.Height;

    // Sized before the palette is read: a size no surface can hold is the
    // first error.
    SetPixelFormat(TPixelFormat::pf8bit);
    SizeRows(width, height);
    stream.Seek(kHeaderSize, TSeekOrigin::soCurrent);
    std::array<std::uint8_t, 768> colors{};
    stream.ReadBuffer(colors.data(), colors.size());
    std::array<TPaletteEntry, 256> entries{};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // 6-bit components; a value above 63 loses its top bits.
        entries[i] = {static_cast<std::uint8_t>(colors[3 * i] * 4), static_cast<std::uint8_t>(colors[3 * i + 1] * 4),
                      static_cast<std::uint8_t>(colors[3 * i + 2] * 4), 0};
    }
    SetPalette(CreatePalette(entries));

    for (std::uint32_t y = 0; y < height; ++y) {
        // A short file is no error: the rows it lacks stay 0.
        const std::size_t got = stream.Read(RowTarget(y).data(), width);
        RowProgress(y, height);
        if (got < width) {
            break;
        }
    }
    EndProgress();
}

}  // namespace velmora
