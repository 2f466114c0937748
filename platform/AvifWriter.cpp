/*
 * Turns a 24-bit picture in memory into the bytes of an AVIF file through libheif. EncodeAvif
 * copies the pixels into a libheif image, attaches the colour profile, encodes, and only then adds
 * the Exif and XMP blocks, because those calls need the handle that encoding returns. AppendBytes
 * gathers the written file in a vector. A failed status given to Check raises EInvalidGraphic, and
 * the smart pointers release the library's objects on that path too.
 */
#include <libheif/heif.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/Exceptions.h"
#include "platform/ImageWriters.h"

namespace velmora {
namespace {

// libheif's objects, each released by its own call however the scope ends.
template <typename T, void (*Release)(T*)>
struct THeifRelease {
    void operator()(T* p) const { Release(p); }
};
template <typename T, void (*Release)(T*)>
using THeifPtr = std::unique_ptr<T, THeifRelease<T, Release>>;

// THeifPtr accepts only functions of the exact type void(T*), so these wrappers give libheif's
// release calls that one shape.
void ReleaseContext(heif_context* p) { heif_context_free(p); }
void ReleaseEncoder(heif_encoder* p) { heif_encoder_release(p); }
void ReleaseImage(heif_image* p) { heif_image_release(p); }
void ReleaseHandle(heif_image_handle* p) { heif_image_handle_release(p); }

void Check(const heif_error& error) {
    if (error.code != heif_error_Ok) {
        throw EInvalidGraphic(std::string("The AVIF encoder failed: ") +
                              (error.message != nullptr ? error.message : "unknown error"));
    }
}

// libheif calls this back with file data; userdata is the vector EncodeAvif hands to
// heif_context_write. Bytes are appended, so several calls build one file in order. Running out of
// memory is returned as an error code because an exception must not unwind through the library's C
// interface; Check then raises it as EInvalidGraphic.
heif_error AppendBytes(heif_context*, const void* data, size_t size, void* userdata) {
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(userdata);
    try {
        const auto* begin = static_cast<const std::uint8_t*>(data);
        bytes->insert(bytes->end(), begin, begin + size);
    } catch (const std::bad_alloc&) {
        return {heif_error_Encoding_error, heif_suberror_Cannot_write_output_data, "out of memory"};
    }
    return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

// Registers the encoders once, before files on several threads ask for one;
// the library stays set up for the life of the program.
void PrepareLibheif() {
    // Threads that arrive during the first call wait until it has finished, so none goes on with
    // the library half set up.
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

// AV1's encoder would otherwise spend most of a batch's time on its
// slowest search; 6 keeps files close in size at a fraction of the time.
constexpr int kAomSpeed = 6;

}  // namespace

std::vector<std::uint8_t> EncodeAvif(const TDib& image, int quality, std::span<const std::uint8_t> profile,
                                     std::span<const std::uint8_t> exif, std::span<const std::uint8_t> xmp) {
    // The copy loop below reads three bytes per pixel, so other formats are refused before libheif
    // is touched.
    if (image.Empty() || image.Format != TPixelFormat::pf24bit) {
        throw EInvalidGraphic(msg::InvalidPixelFormat);
    }
    const int width = static_cast<int>(image.Width);
    const int height = static_cast<int>(image.Height);
    PrepareLibheif();
    THeifPtr<heif_context, ReleaseContext> context(heif_context_alloc());
    if (!context) {
        throw std::bad_alloc();
    }
    heif_encoder* rawEncoder = nullptr;
    Check(heif_context_get_encoder_for_format(context.get(), heif_compression_AV1, &rawEncoder));
    THeifPtr<heif_encoder, ReleaseEncoder> encoder(rawEncoder);
    Check(heif_encoder_set_lossy_quality(encoder.get(), quality));
    // Not every AV1 encoder libheif may pick knows "speed"; its refusal is harmless.
    heif_encoder_set_parameter_integer(encoder.get(), "speed", kAomSpeed);

    heif_image* rawImage = nullptr;
    Check(heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage));
    THeifPtr<heif_image, ReleaseImage> picture(rawImage);
    Check(heif_image_add_plane(picture.get(), heif_channel_interleaved, width, height, 8));
    int stride = 0;
    // libheif chooses the stride, which may exceed width * 3: a row of 5 pixels needs 15 bytes but
    // may take 16, and row 2 would then start at byte 32. Rows are therefore located from y and
    // stride.
    std::uint8_t* plane = heif_image_get_plane(picture.get(), heif_channel_interleaved, &stride);
    if (plane == nullptr || stride < width * 3) {
        throw EInvalidGraphic("The AVIF encoder failed: no plane for the picture");
    }
    for (std::uint32_t y = 0; y < image.Height; ++y) {
        const std::uint8_t* bgr = image.Row(y);
        std::uint8_t* rgb = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        for (std::uint32_t x = 0; x < image.Width; ++x, bgr += 3, rgb += 3) {
            // The source holds blue first, the interleaved RGB plane red first.
            rgb[0] = bgr[2];
            rgb[1] = bgr[1];
            rgb[2] = bgr[0];
        }
    }
    // The profile is part of the image, so it must be set before the encode call.
    if (!profile.empty()) {
        Check(heif_image_set_raw_color_profile(picture.get(), "prof", profile.data(), profile.size()));
    }
    heif_image_handle* rawHandle = nullptr;
    Check(heif_context_encode_image(context.get(), picture.get(), encoder.get(), nullptr, &rawHandle));
    THeifPtr<heif_image_handle, ReleaseHandle> handle(rawHandle);
    if (!exif.empty()) {
        Check(heif_context_add_exif_metadata(context.get(), handle.get(), exif.data(), static_cast<int>(exif.size())));
    }
    if (!xmp.empty()) {
        Check(heif_context_add_XMP_metadata(context.get(), handle.get(), xmp.data(), static_cast<int>(xmp.size())));
    }
    std::vector<std::uint8_t> bytes;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = AppendBytes;
    Check(heif_context_write(context.get(), &writer, &bytes));
    return bytes;
}

}  // namespace velmora
