// PNG layout: an 8-byte signature, then chunks of (big-endian length, four
// type letters, data, CRC-32 over type and data). IHDR comes first; the image
// data is one zlib stream split over consecutive IDAT chunks, each row a
// filter-type byte plus filtered bytes, optionally in seven Adam7 passes.
//
// Hostile files: chunk lengths beyond the data the stream holds (refused
// before any buffer is sized), short IHDR/gAMA/bKGD/tRNS chunks (refused),
// absurd image sizes (refused against the surface limit, or for rows handed
// on as they are finished, against the limit of two rows), zlib streams that
// end early or carry extra data, and IDAT runs that stop before the last row
// (decoding stops there; the rest of the surface keeps the background, so a
// tiny file claiming a huge image costs one fill, not a pass over every row).
// Large pictures without interlacing inflate on a second thread
// (PngInflateThread.h); the thread runs the same row-by-row inflate, so a
// hostile file fails at the same row with the same message either way.

#include "formats/png/Png.h"

#include <algorithm>
#include <array>
#include <vector>

#include "formats/Messages.h"
#include "formats/png/PngLoad.h"
#include "platform/Stream.h"

namespace velmora {

VELMORA_READER_CLASS(TPNGGraphic, PngClass)

using png::BigEndian32;
using png::kFormatName;
using png::kIhdrLength;
using png::TConversion;

namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {137, 80, 78, 71, 13, 10, 26, 10};

}  // namespace

bool TPNGGraphic::AcceptsStream(TStream& stream) {
    std::array<std::uint8_t, 8> head{};
    return stream.Remaining() > static_cast<std::int64_t>(kSignature.size()) && stream.Peek(head.data(), head.size()) &&
           head == kSignature;
}

bool TPNGGraphic::ProbeProperties(TStream& stream, std::uint32_t imageIndex) {
    TVuvaradEzGraphic::ProbeProperties(stream, imageIndex);
    std::array<std::uint8_t, 8> head{};
    if (stream.Read(head.data(), head.size()) != head.size() || head != kSignature) {
        return false;
    }
    std::vector<std::uint8_t> buffer;
    png::TChunkReader chunk(stream, buffer);
    chunk.ReadHeader();
    if (!chunk.Is("IHDR") || chunk.Length() < kIhdrLength) {
        return false;
    }
    ImageInfo.Flags.Include(ImageFlag::BigEndian);
    const auto ihdr = chunk.ReadData();
    const std::uint32_t width = BigEndian32(ihdr.subspan(0, 4));
    const std::uint32_t height = BigEndian32(ihdr.subspan(4, 4));
    if (width == 0 || height == 0) {
        return false;
    }
    ImageInfo.Width = width;
    ImageInfo.Height = height;
    ImageInfo.CompressionKind = ihdr[10] == 0 ? CompressionKind::Deflate : CompressionKind::Unknown;
    ImageInfo.SampleBits = ihdr[8];
    const auto conversion = std::ranges::find(png::kConversions, ihdr[9], &TConversion::ColorType);
    const bool known = conversion != std::end(png::kConversions);
    ImageInfo.ColorModel = known ? conversion->Source : ColorModel::Unknown;
    ImageInfo.SampleCount = known ? conversion->Samples : 1;  // grey+alpha counts 1: the alpha is stepped over
    ImageInfo.PixelBits = static_cast<std::uint8_t>(ImageInfo.SampleCount * ImageInfo.SampleBits);
    ImageInfo.PngFilterMethod = ihdr[11];
    ImageInfo.IsInterlaced = ihdr[12] != 0;
    ImageInfo.AlphaPresent = ImageInfo.ColorModel == ColorModel::GrayAlpha ||
                             ImageInfo.ColorModel == ColorModel::Rgba || ImageInfo.ColorModel == ColorModel::Bgra;

    // The gamma may stand anywhere before IEND, even after the image data.
    for (;;) {
        chunk.ReadHeader();
        if (chunk.Is("gAMA")) {
            if (chunk.Length() < 4) {
                return false;
            }
            ImageInfo.Gamma = static_cast<float>(BigEndian32(chunk.ReadData())) / 100000.0f;
            return true;
        }
        chunk.Skip();
        if (chunk.Is("IEND")) {
            return true;
        }
    }
}

void TPNGGraphic::LoadFromStream(TStream& stream) {
    transparentColor_ = NoColor;
    indexAlpha_.clear();
    alphaPlane_.clear();
    if (!BeginLoad(stream, msg::Preparing)) {
        RaiseFormatError(msg::InvalidImage, {kFormatName});
    }
    stream.SetPosition(LoadOrigin + static_cast<std::int64_t>(kSignature.size()));
    TLoad(*this, stream).Run();
}

}  // namespace velmora
