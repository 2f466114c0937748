// HEIF layout: ISO base media boxes ("ftyp" with brands such as heic, mif1,
// avif), a "meta" box naming the primary item, its properties (size, colour,
// rotation, mirror, clean aperture) and where its coded data lies, which is
// HEVC for HEIC and AV1 for AVIF, often as a grid of tiles. libheif parses
// and decodes all of it; the picture only comes whole.
//
// What a hostile file can do: claim a huge size or a grid of huge tiles
// (the library's own width limit, then the surface limit on the primary
// image before anything is decoded), point items outside the file or nest
// boxes deeply (the library refuses with its reason), or signal colour
// nonsense (a profile is only built for known transfer codes).

#include "formats/heif/Heif.h"

#include <libheif/heif.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "color/IccProfile.h"
#include "formats/LibraryInput.h"
#include "formats/Messages.h"
#include "platform/Checked.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace velmora {

VELMORA_READER_CLASS(THEIFGraphic, HeifClass)

namespace {

constexpr const char* kShortName = "heif";
constexpr const char* kLibraryName = "HEIF";
// The library refuses a side beyond this before it allocates anything.
constexpr int kMaxSide = 65535;
// Room beyond the declared picture's longer side for a grid's tiles, which
// may pass the canvas edge.
constexpr int kTileRoom = 1024;
constexpr int kDecodingThreads = 2;

[[noreturn]] void RaiseInvalid() {
    throw EInvalidGraphic(msg::InvalidImage, {kShortName});
}

void Check(const heif_error& error) {
    if (error.code != heif_error_Ok) {
        // Some of the library's reasons end in a line break, which would
        // split the one-line message.
        std::string reason = error.message != nullptr ? error.message : "";
        reason.erase(reason.find_last_not_of(" \t\r\n.") + 1);
        throw EInvalidGraphic(msg::LibraryRefused, {kLibraryName, reason.empty() ? "error" : reason});
    }
}

struct TContextDeleter {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct THandleDeleter {
    void operator()(const heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct TImageDeleter {
    void operator()(const heif_image* image) const { heif_image_release(image); }
};
struct TOptionsDeleter {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
struct TNclxDeleter {
    void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};

using THandle = std::unique_ptr<const heif_image_handle, THandleDeleter>;

// The file in memory (the library reads from it without a copy) and its
// parsed boxes.
struct THeifFile {
    TPixelStore Data;
    std::unique_ptr<heif_context, TContextDeleter> Context;
    THandle Primary;
};

THeifFile OpenFile(TPixelStore data) {
    THeifFile file;
    file.Data = std::move(data);
    file.Context.reset(heif_context_alloc());
    if (!file.Context) {
        RaiseInvalid();
    }
    heif_context_set_maximum_image_size_limit(file.Context.get(), kMaxSide);
    Check(heif_context_read_from_memory_without_copy(file.Context.get(), file.Data.data(), file.Data.size(), nullptr));
    heif_image_handle* primary = nullptr;
    Check(heif_context_get_primary_image_handle(file.Context.get(), &primary));
    file.Primary.reset(primary);
    return file;
}

// An sRGB-like signal (BT.709 primaries with the sRGB curve, or nothing
// said) is what a file without any profile means too: nothing to carry.
bool MeansSrgb(const heif_color_profile_nclx& nclx) {
    const bool primaries = nclx.color_primaries == heif_color_primaries_ITU_R_BT_709_5 ||
                           nclx.color_primaries == heif_color_primaries_unspecified;
    const bool transfer = nclx.transfer_characteristics == heif_transfer_characteristic_IEC_61966_2_1 ||
                          nclx.transfer_characteristics == heif_transfer_characteristic_unspecified;
    return primaries && transfer;
}

std::string NclxDescription(const heif_color_profile_nclx& nclx) {
    if (nclx.color_primaries == heif_color_primaries_SMPTE_EG_432_1 &&
        nclx.transfer_characteristics == heif_transfer_characteristic_IEC_61966_2_1) {
        return "Display P3";
    }
    return "nclx primaries " + std::to_string(static_cast<int>(nclx.color_primaries)) + ", transfer " +
           std::to_string(static_cast<int>(nclx.transfer_characteristics));
}

std::vector<std::uint8_t> ProfileOfNclx(const heif_color_profile_nclx& nclx) {
    if (MeansSrgb(nclx)) {
        return {};
    }
    TSignalledColour colour;
    colour.RedX = nclx.color_primary_red_x;
    colour.RedY = nclx.color_primary_red_y;
    colour.GreenX = nclx.color_primary_green_x;
    colour.GreenY = nclx.color_primary_green_y;
    colour.BlueX = nclx.color_primary_blue_x;
    colour.BlueY = nclx.color_primary_blue_y;
    colour.WhiteX = nclx.color_primary_white_x;
    colour.WhiteY = nclx.color_primary_white_y;
    colour.Transfer = nclx.transfer_characteristics == heif_transfer_characteristic_unspecified
                          ? heif_transfer_characteristic_IEC_61966_2_1
                          : static_cast<int>(nclx.transfer_characteristics);
    colour.Description = NclxDescription(nclx);
    return BuildProfile(colour);
}

// The profile a primary image's "colr" box carries, or one built from its
// nclx signal; the decoded image may know the nclx of the coded stream.
std::vector<std::uint8_t> ProfileOf(const heif_image_handle* handle, const heif_image* image) {
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        std::vector<std::uint8_t> bytes(heif_image_handle_get_raw_color_profile_size(handle));
        if (!bytes.empty() && heif_image_handle_get_raw_color_profile(handle, bytes.data()).code == heif_error_Ok) {
            return bytes;
        }
        return {};
    }
    // The library may hand over an allocated profile together with an error
    // (primaries it does not know): that one is released unused.
    heif_color_profile_nclx* nclx = nullptr;
    heif_error error = heif_image_handle_get_nclx_color_profile(handle, &nclx);
    std::unique_ptr<heif_color_profile_nclx, TNclxDeleter> owner(nclx);
    if (error.code != heif_error_Ok && image != nullptr) {
        nclx = nullptr;
        error = heif_image_get_nclx_color_profile(image, &nclx);
        owner.reset(nclx);
    }
    return owner && error.code == heif_error_Ok ? ProfileOfNclx(*owner) : std::vector<std::uint8_t>{};
}

// A metadata item as stored; nothing when it claims more bytes than the
// whole file has.
std::vector<std::uint8_t> MetadataItem(const heif_image_handle* handle, heif_item_id id, std::size_t fileBytes) {
    const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
    if (size == 0 || size > fileBytes) {
        return {};
    }
    std::vector<std::uint8_t> bytes(size);
    if (heif_image_handle_get_metadata(handle, id, bytes.data()).code != heif_error_Ok) {
        return {};
    }
    return bytes;
}

// An EXIF item begins with the distance from the end of that field to its
// TIFF header; some writers say 0 and still put "Exif\0\0" first.
std::vector<std::uint8_t> TiffOfExifItem(std::vector<std::uint8_t> item) {
    if (item.size() < 4) {
        return {};
    }
    const std::size_t offset =
        std::size_t{item[0]} << 24 | std::size_t{item[1]} << 16 | std::size_t{item[2]} << 8 | item[3];
    std::size_t skip = 4 + offset;
    constexpr std::string_view kPrefix{"Exif\0\0", 6};
    if (skip == 4 && item.size() >= 4 + kPrefix.size() &&
        std::equal(kPrefix.begin(), kPrefix.end(), item.begin() + 4)) {
        skip += kPrefix.size();
    }
    if (skip > item.size()) {
        return {};
    }
    item.erase(item.begin(), item.begin() + static_cast<std::ptrdiff_t>(skip));
    return item;
}

// The primary image's EXIF and XMP (the first of each). libheif has already
// applied the file's rotation and mirroring to the pixels.
TEmbeddedMetadata MetadataOf(const heif_image_handle* handle, std::size_t fileBytes) {
    TEmbeddedMetadata metadata;
    metadata.PixelsUpright = true;
    constexpr int kMaxItems = 64;
    std::array<heif_item_id, kMaxItems> ids{};
    const int listed = heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), kMaxItems);
    const int count = std::clamp(listed, 0, kMaxItems);
    for (const heif_item_id id : std::span(ids).first(static_cast<std::size_t>(count))) {
        const char* type = heif_image_handle_get_metadata_type(handle, id);
        const char* content = heif_image_handle_get_metadata_content_type(handle, id);
        if (type == nullptr) {
            continue;
        }
        if (std::string_view(type) == "Exif" && metadata.Exif.empty()) {
            metadata.Exif = TiffOfExifItem(MetadataItem(handle, id, fileBytes));
        } else if (std::string_view(type) == "mime" && content != nullptr &&
                   std::string_view(content) == "application/rdf+xml" && metadata.Xmp.empty()) {
            const std::vector<std::uint8_t> packet = MetadataItem(handle, id, fileBytes);
            metadata.Xmp.assign(packet.begin(), packet.end());
        }
    }
    return metadata;
}

// Samples of more than 8 bits, stored as 16-bit little-endian values, to
// 8 bits by rounding.
void ReduceRow(std::span<const std::uint8_t> source, std::span<std::uint8_t> target, int bits) {
    const std::uint32_t maximum = (std::uint32_t{1} << bits) - 1;
    for (std::size_t i = 0; i < target.size(); ++i) {
        const std::uint32_t value = std::min<std::uint32_t>(source[2 * i] | (source[2 * i + 1] << 8), maximum);
        target[i] = static_cast<std::uint8_t>((value * 255 + maximum / 2) / maximum);
    }
}

}  // namespace

bool THEIFGraphic::AcceptsStream(TStream& stream) {
    std::array<std::uint8_t, 64> head{};
    const std::int64_t available = std::min<std::int64_t>(stream.Remaining(), head.size());
    if (available < 12 || !stream.Peek(head.data(), static_cast<std::size_t>(available))) {
        return false;
    }
    const heif_filetype_result result = heif_check_filetype(head.data(), static_cast<int>(available));
    return result == heif_filetype_yes_supported || result == heif_filetype_yes_unsupported;
}

bool THEIFGraphic::ProbeProperties(TStream& stream, std::uint32_t imageIndex) {
    std::optional<TPixelStore> data = ProbeInput(stream, imageIndex);
    if (!data) {
        return false;
    }
    const THeifFile file = OpenFile(std::move(*data));
    const heif_image_handle* handle = file.Primary.get();
    ImageInfo.Width = static_cast<std::uint32_t>(std::max(0, heif_image_handle_get_width(handle)));
    ImageInfo.Height = static_cast<std::uint32_t>(std::max(0, heif_image_handle_get_height(handle)));
    DescribeSamples(false, heif_image_handle_has_alpha_channel(handle) != 0,
                    static_cast<std::uint32_t>(std::clamp(heif_image_handle_get_luma_bits_per_pixel(handle), 0, 16)));
    ImageInfo.FrameCount = static_cast<std::uint16_t>(
        std::clamp(heif_context_get_number_of_top_level_images(file.Context.get()), 0, 65535));
    return true;
}

void THEIFGraphic::LoadFromStream(TStream& stream) {
    // The library hands over the whole picture, so the whole-surface limit
    // holds; a rotation only swaps the sides.
    const THeifFile file = OpenFile(LoadInput(stream, kShortName));
    const heif_image_handle* handle = file.Primary.get();
    heif_context_set_max_decoding_threads(file.Context.get(), kDecodingThreads);
    // A coded image may say it is far larger than the picture declared
    // (a few bytes can claim 64000 x 65000), and the library would allocate
    // and convert all of it before anything could be checked: no side may
    // pass the declared picture's longer one, give or take a tile.
    const int declared = std::max(heif_image_handle_get_ispe_width(handle), heif_image_handle_get_ispe_height(handle));
    heif_context_set_maximum_image_size_limit(file.Context.get(), std::clamp(declared + kTileRoom, 1, kMaxSide));
    SetEmbeddedMetadata(MetadataOf(handle, file.Data.size()));

    const bool alpha = ImageInfo.AlphaPresent;
    const int bits = ImageInfo.SampleBits;
    const bool wide = bits > 8;
    const heif_chroma chroma = wide ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    const std::unique_ptr<heif_decoding_options, TOptionsDeleter> options(heif_decoding_options_alloc());
    heif_image* decoded = nullptr;
    EndProgress();
    StartProgress(msg::LoadingData);
    Check(heif_decode_image(handle, &decoded, heif_colorspace_RGB, chroma, options.get()));
    const std::unique_ptr<const heif_image, TImageDeleter> image(decoded);

    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    const int planeBits = wide ? heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) : 8;
    const std::size_t channels = alpha ? 4 : 3;
    const std::size_t sampleBytes = wide ? 2 : 1;
    if (plane == nullptr || width <= 0 || height <= 0 || stride < 0 ||
        static_cast<std::size_t>(stride) < channels * sampleBytes * static_cast<std::size_t>(width) ||
        planeBits < 8 || planeBits > 16) {
        RaiseInvalid();
    }
    CheckSurfaceSize(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), 32);
    SetColourProfile(ProfileOf(handle, image.get()));
    ImageInfo.Width = static_cast<std::uint32_t>(width);
    ImageInfo.Height = static_cast<std::uint32_t>(height);

    SetPixelFormat(alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
    const auto rows = static_cast<std::uint32_t>(height);
    SizeRows(static_cast<std::uint32_t>(width), rows);
    EndProgress();
    StartProgress(msg::Transfering);
    std::vector<std::uint8_t> narrow(channels * static_cast<std::size_t>(width));
    for (std::uint32_t y = 0; y < rows; ++y) {
        const std::span<const std::uint8_t> source(plane + std::size_t{y} * static_cast<std::size_t>(stride),
                                                   narrow.size() * sampleBytes);
        if (wide) {
            ReduceRow(source, narrow, planeBits);
        } else {
            std::copy(source.begin(), source.end(), narrow.begin());
        }
        CopyRgbAsBgr(narrow.data(), RowTarget(y).data(), static_cast<std::size_t>(width), channels);
        RowProgress(y, rows);
    }
    EndProgress();
}

}  // namespace velmora
