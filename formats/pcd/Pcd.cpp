// Photo-CD layout, in sectors of 2048 bytes: an overview pack starts with
// "PCD_OPA" and has its first thumbnail at sector 5; an image pack has "PCD"
// at sector 1 and its rotation at byte 3586, with the resolutions 0, 1 and 2
// stored plainly at sectors 4, 23 and 96. Image data comes in groups of two
// luma rows of W bytes and one row each of the two chroma components of
// W / 2 bytes.
//
// The sizes are fixed, so a hostile file can only end early (the exact reads
// raise) or hold any byte values (all are valid samples).

#include "formats/pcd/Pcd.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "color/ColorManager.h"
#include "formats/Messages.h"
#include "platform/Stream.h"

namespace velmora {

VELMORA_READER_CLASS(TPCDGraphic, PcdClass)

namespace {

constexpr std::int64_t kSector = 2048;
constexpr std::size_t kHeaderSize = 3 * kSector;
constexpr std::size_t kSignatureEnd = 2051;
constexpr std::size_t kRotationAt = 3586;
constexpr std::uint32_t kMaxResolution = 5;
constexpr std::uint32_t kBaseResolution = 2;
constexpr std::uint32_t kBaseWidth = 192;
constexpr std::uint32_t kBaseHeight = 128;
constexpr std::int64_t kOverviewSector = 5;
constexpr std::array<std::int64_t, 3> kImageSector{4, 23, 96};
constexpr char kOverviewSignature[] = "PCD_OPA";
constexpr char kImageSignature[] = "PCD";

bool IsOverviewPack(std::span<const std::uint8_t> header) {
    return std::memcmp(header.data(), kOverviewSignature, 7) == 0;
}

bool IsImagePack(std::span<const std::uint8_t> header) {
    return std::memcmp(header.data() + kSector, kImageSignature, 3) == 0;
}

std::uint8_t Average(unsigned a, unsigned b) {
    return static_cast<std::uint8_t>((a + b + 1) / 2);
}

}  // namespace

bool TPCDGraphic::AcceptsStream(TStream& stream) {
    std::array<std::uint8_t, kSignatureEnd> bytes{};
    return stream.Remaining() > static_cast<std::int64_t>(kHeaderSize) && stream.Peek(bytes.data(), bytes.size()) &&
           (IsOverviewPack(bytes) || IsImagePack(bytes));
}

bool TPCDGraphic::ProbeProperties(TStream& stream, std::uint32_t imageIndex) {
    std::uint32_t index = std::min(imageIndex, kMaxResolution);
    TVuvaradEzGraphic::ProbeProperties(stream, imageIndex);
    std::vector<std::uint8_t> header(kHeaderSize);
    stream.ReadBuffer(header.data(), header.size());
    ImageInfo.IsReducedImage = IsOverviewPack(header);
    if (!ImageInfo.IsReducedImage && !IsImagePack(header)) {
        return false;
    }
    ImageInfo.Orientation = header[kRotationAt] & 3;
    if (ImageInfo.IsReducedImage) {
        index = 0;
    }
    ImageInfo.Width = kBaseWidth << index;
    ImageInfo.Height = kBaseHeight << index;
    if (ImageInfo.Orientation == 1 || ImageInfo.Orientation == 3) {
        std::swap(ImageInfo.Width, ImageInfo.Height);
    }
    ImageInfo.ColorModel = ColorModel::PhotoYcc;
    ImageInfo.SampleBits = 8;
    ImageInfo.SampleCount = 3;
    ImageInfo.PixelBits = 24;
    ImageInfo.CompressionKind = index <= kBaseResolution ? CompressionKind::None : CompressionKind::PcdHuffman;
    ImageInfo.FrameCount = static_cast<std::uint16_t>((header[10] << 8) | header[11]);
    return true;
}

void TPCDGraphic::Upsample2x(std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                             std::span<std::uint8_t> plane) {
    const std::uint32_t w = width;
    const std::uint32_t h = height;
    const auto row = [&](std::uint32_t r) { return plane.subspan(std::size_t{r} * stride, 2 * std::size_t{w}); };
    // Widen from the last row up and each row from the right, so that no
    // pixel is overwritten before it is read (row 0 widens onto itself).
    for (std::uint32_t r = h; r-- > 0;) {
        const auto from = plane.subspan(std::size_t{r} * stride, w);
        const auto to = row(2 * r);
        to[2 * w - 1] = from[w - 1];
        to[2 * w - 2] = from[w - 1];
        for (std::uint32_t x = w - 1; x-- > 0;) {
            const std::uint8_t odd = Average(from[x], from[x + 1]);
            const std::uint8_t even = from[x];
            to[2 * x + 1] = odd;
            to[2 * x] = even;
        }
    }
    for (std::uint32_t k = 0; k + 1 < h; ++k) {
        const auto above = row(2 * k);
        const auto below = row(2 * k + 2);
        const auto between = row(2 * k + 1);
        for (std::uint32_t x = 0; x < w; ++x) {
            between[2 * x] = Average(above[2 * x], below[2 * x]);
            if (x + 1 < w) {
                const unsigned sum = above[2 * x] + above[2 * x + 2] + below[2 * x] + below[2 * x + 2];
                between[2 * x + 1] = static_cast<std::uint8_t>((sum + 2) / 4);
            }
        }
        between[2 * w - 1] = Average(above[2 * w - 1], below[2 * w - 1]);
    }
    std::ranges::copy(row(2 * h - 2), row(2 * h - 1).begin());
}

void TPCDGraphic::LoadFromStream(TStream& stream) {
    ReleaseImage();
    LoadStream = &stream;
    LoadOrigin = stream.Position();
    // Anything but a Photo-CD file loads nothing and raises nothing.
    if (!ProbeProperties(stream, kBaseResolution)) {
        return;
    }
    stream.SetPosition(LoadOrigin);
    ProgressArea = {0, 0, static_cast<std::int32_t>(ImageInfo.Width), 1};
    StartProgress(msg::Preparing);

    const std::uint32_t index = ImageInfo.IsReducedImage ? 0 : kBaseResolution;
    const std::uint32_t width = kBaseWidth << index;
    const std::uint32_t height = kBaseHeight << index;
    const std::size_t planeSize = std::size_t{width} * height;
    std::vector<std::uint8_t> luma(planeSize);
    std::vector<std::uint8_t> chroma1(planeSize);
    std::vector<std::uint8_t> chroma2(planeSize);
    stream.Seek(kSector * (ImageInfo.IsReducedImage ? kOverviewSector : kImageSector[index]), TSeekOrigin::soCurrent);

    TColorManager& converter = PixelConverter();
    converter.SourceFlags = {};
    converter.TargetFlags = {};
    converter.SetSourceColorModel(ColorModel::PhotoYcc);
    converter.SetSourceSampleBits(8);
    converter.SetSourceSampleCount(3);
    converter.SetTargetColorModel(ColorModel::Bgr);
    converter.SetTargetSampleBits(8);
    converter.SetTargetSampleCount(3);
    SetPixelFormat(TPixelFormat::pf24bit);
    converter.ConfigureYCbCr({0.2125f, 0.7154f, 0.0721f}, 2, 2);
    EndProgress();

    StartProgress(msg::LoadingData);
    const std::size_t half = width / 2;
    for (std::uint32_t r = 0; r < height; r += 2) {
        Progress(TProgressStage::psRunning, static_cast<std::uint8_t>((r * 100 + height / 2) / height), false,
                 ProgressArea, "");
        stream.ReadBuffer(&luma[std::size_t{r} * width], width);
        stream.ReadBuffer(&luma[(std::size_t{r} + 1) * width], width);
        stream.ReadBuffer(&chroma1[std::size_t{r / 2} * width], half);
        stream.ReadBuffer(&chroma2[std::size_t{r / 2} * width], half);
    }
    EndProgress();

    StartProgress(msg::Upsampling);
    Progress(TProgressStage::psRunning, 80, false, ProgressArea, "");
    Upsample2x(width / 2, height / 2, width, chroma1);
    Progress(TProgressStage::psRunning, 100, false, ProgressArea, "");
    Upsample2x(width / 2, height / 2, width, chroma2);
    EndProgress();

    StartProgress(msg::Transfering);
    const std::uint8_t orientation = ImageInfo.Orientation;
    const bool quarterTurn = orientation == 1 || orientation == 3;
    if (quarterTurn) {
        // Each stored row becomes a column: no row is final before the last.
        SizeRows(height, width, false);
        ProgressArea.Right = static_cast<std::int32_t>(height);
    } else {
        SizeRows(width, height);
    }
    std::vector<std::uint8_t> buffer(3 * std::size_t{width});
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::size_t at = std::size_t{y} * width;
        const auto plane = [&](const std::vector<std::uint8_t>& p) {
            return std::span<const std::uint8_t>(p).subspan(at, width);
        };
        if (orientation == 0) {
            converter.TranslateRow({plane(luma), plane(chroma1), plane(chroma2)}, RowTarget(y), width);
        } else if (!quarterTurn) {
            // A half turn moves pixel (x, y) to (W-1-x, H-1-y).
            converter.TranslateRow({plane(luma), plane(chroma1), plane(chroma2)}, buffer, width);
            const std::span<std::uint8_t> target = RowTarget(height - 1 - y);
            for (std::uint32_t x = 0; x < width; ++x) {
                std::copy_n(&buffer[3 * std::size_t{x}], 3, &target[3 * std::size_t{width - 1 - x}]);
            }
        } else {
            converter.TranslateRow({plane(luma), plane(chroma1), plane(chroma2)}, buffer, width);
            for (std::uint32_t x = 0; x < width; ++x) {
                // Quarter turns move pixel (x, y) to (y, W-1-x) or (H-1-y, x).
                const std::uint32_t row = orientation == 1 ? width - 1 - x : x;
                const std::uint32_t column = orientation == 1 ? y : height - 1 - y;
                std::copy_n(&buffer[3 * std::size_t{x}], 3, &RowTarget(row)[3 * std::size_t{column}]);
            }
        }
        RowProgress(y, height);
    }
    EndProgress();
}

}  // namespace velmora
