// CUT layout, little-endian: width, height, a reserved word, then one encoded
// line per row. The companion palette file keeps its highest index at offset
// 12 and 6-byte entries (red, green, blue words) from offset 40, in 512-byte
// blocks that no entry crosses.
//
// What a hostile file can do: claim a size of 0 or 65535 x 65535, let lines
// run wider than the row or lack their end byte, end early, or announce up to
// 65536 palette entries. Only as much data as the rows can use is read (at
// most the file), the decoder is bounded by the row and the data, rows past
// the end of the data are not visited, and the palette takes at most 256
// entries.

#include "formats/cut/Cut.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <vector>

#include "codecs/CutRle.h"
#include "formats/Messages.h"
#include "platform/Checked.h"
#include "platform/Stream.h"
#include "platform/Text.h"

namespace velmora {

VELMORA_READER_CLASS(TCUTGraphic, CutClass)

namespace {

constexpr std::int64_t kHeaderSize = 6;
constexpr const char* kFormatName = "CUT";
constexpr std::size_t kPaletteBlock = 512;
constexpr std::size_t kPaletteEntrySize = 6;

// The most a line of width pixels can take: its byte count, 1-pixel runs of
// 2 bytes each and the end byte.
std::uint64_t MaxLineBytes(std::uint32_t width) {
    return 2 + 2 * std::uint64_t{width} + 1;
}

}  // namespace

bool TCUTGraphic::AcceptsStream(TStream&) {
    return false;
}

void TCUTGraphic::LoadFromFile(const std::string& fileName) {
    PaletteFileName = fileName.substr(0, fileName.size() - ExtractFileExt(fileName).size()) + ".pal";
    TVuvaradEzGraphic::LoadFromFile(fileName);
}

bool TCUTGraphic::ProbeProperties(TStream& stream, std::uint32_t imageIndex) {
    TVuvaradEzGraphic::ProbeProperties(stream, imageIndex);
    SetPixelFormat(TPixelFormat::pf8bit);
    ImageInfo.Width = ReadU16LE(stream);
    ImageInfo.Height = ReadU16LE(stream);
    ImageInfo.ColorModel = ColorModel::Indexed;
    ImageInfo.SampleBits = 8;
    ImageInfo.SampleCount = 1;
    ImageInfo.PixelBits = 8;
    ImageInfo.CompressionKind = CompressionKind::Rle;
    return ImageInfo.Width > 0 && ImageInfo.Height > 0;
}

void TCUTGraphic::LoadFromStream(TStream& stream) {
    if (!BeginLoad(stream, msg::Transfering)) {
        RaiseFormatError(msg::InvalidImage, {kFormatName});
    }
    const std::uint32_t width = ImageInfo.Width;
    const std::uint32_t height = ImageInfo.Height;
    stream.SetPosition(LoadOrigin + kHeaderSize);

    SetPixelFormat(TPixelFormat::pf8bit);
    // Sized first, as ever: a size no surface can hold is the first error.
    // The palette only has to be there before the first row is written.
    SizeRows(width, height);
    LoadCompanionPalette();

    // Bytes beyond what the rows can use are never needed.
    const std::uint64_t wanted = std::min<std::uint64_t>(static_cast<std::uint64_t>(stream.Remaining()),
                                                         MaxLineBytes(width) * height);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(wanted));
    stream.ReadBuffer(data.data(), data.size());

    TCUTRLEDecoder decoder;
    decoder.BeginUnpack();
    const std::uint8_t* source = data.data();
    const std::uint8_t* const end = data.data() + data.size();
    // Once the data is used up the remaining rows stay 0: they are not visited.
    for (std::uint32_t y = 0; y < height && source != end; ++y) {
        std::uint8_t* target = RowTarget(y).data();
        decoder.Unpack(source, target, static_cast<std::int32_t>(std::min<std::ptrdiff_t>(end - source, std::numeric_limits<std::int32_t>::max())),
                       static_cast<std::int32_t>(width));
        RowProgress(y, height);
    }
    decoder.EndUnpack();
    EndProgress();
}

void TCUTGraphic::LoadCompanionPalette() {
    std::vector<TPaletteEntry> entries;
    std::error_code ignored;
    if (!PaletteFileName.empty() && std::filesystem::is_regular_file(PaletteFileName, ignored)) {
        TFileStream file(PaletteFileName, TFileMode::fmOpenRead);
        std::array<std::uint8_t, kPaletteBlock> block{};
        file.ReadBuffer(block.data(), block.size());
        const std::size_t count = std::min<std::size_t>(block[12] | block[13] << 8u, 255) + 1;
        std::size_t offset = 40;
        for (std::size_t i = 0; i < count; ++i) {
            if (offset > kPaletteBlock - kPaletteEntrySize) {
                file.ReadBuffer(block.data(), block.size());
                offset = 0;
            }
            // Words of which the low byte is used, without scaling.
            entries.push_back({block[offset], block[offset + 2], block[offset + 4], 0});
            offset += kPaletteEntrySize;
        }
    } else {
        for (unsigned i = 0; i < 256; ++i) {
            const auto v = static_cast<std::uint8_t>(i);
            entries.push_back({v, v, v, 0});
        }
    }
    SetPalette(CreatePalette(entries));
}

}  // namespace velmora
