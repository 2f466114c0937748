#include <png.h>

#include <array>
#include <csetjmp>
#include <cstring>
#include <new>
#include <string>

#include "platform/Exceptions.h"
#include "platform/ImageWriters.h"

// libpng is C: its errors longjmp back into RunPngEncode, which holds no C++
// object with a destructor in the frames the jump crosses; its caller throws.
namespace velmora {
namespace {

struct TPngOutput {
    std::vector<std::uint8_t>* Bytes = nullptr;
    // libpng's texts may live on its stack, gone once the jump is made.
    std::array<char, 256> Error{};
    std::array<char, 256> Warning{};
    bool ProfileRefused = false;
};

void KeepText(std::array<char, 256>& text, png_const_charp message) {
    std::strncpy(text.data(), message != nullptr ? message : "", text.size() - 1);
}

void WriteBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* output = static_cast<TPngOutput*>(png_get_io_ptr(png));
    try {
        output->Bytes->insert(output->Bytes->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}

void Flush(png_structp) {}

void RaisePngError(png_structp png, png_const_charp message) {
    KeepText(static_cast<TPngOutput*>(png_get_error_ptr(png))->Error, message);
    png_longjmp(png, 1);
}

void KeepWarning(png_structp png, png_const_charp message) {
    KeepText(static_cast<TPngOutput*>(png_get_error_ptr(png))->Warning, message);
}

// Answers false with output.Error set, or output.ProfileRefused, when libpng refused.
bool RunPngEncode(const TDib& image, std::span<const std::uint8_t> profile, TPngOutput& output) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &output, RaisePngError, KeepWarning);
    if (png == nullptr) {
        KeepText(output.Error, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        if (output.Error[0] == '\0') {
            KeepText(output.Error, "out of memory");
        }
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &output, WriteBytes, Flush);
    png_set_IHDR(png, info, image.Width, image.Height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!profile.empty()) {
        // libpng checks the profile harder than lcms2 does; what it refuses
        // becomes a warning here rather than the end of the copy.
        png_set_benign_errors(png, 1);
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, profile.data(),
                     static_cast<png_uint_32>(profile.size()));
        png_set_benign_errors(png, 0);
        if (png_get_valid(png, info, PNG_INFO_iCCP) == 0) {
            output.ProfileRefused = true;
            png_destroy_write_struct(&png, &info);
            return false;
        }
    }
    png_write_info(png, info);
    png_set_bgr(png);
    for (std::uint32_t y = 0; y < image.Height; ++y) {
        png_write_row(png, image.Row(y));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const TDib& image, std::span<const std::uint8_t> profile) {
    if (image.Empty() || image.Format != TPixelFormat::pf24bit) {
        throw EInvalidGraphic(msg::InvalidPixelFormat);
    }
    std::vector<std::uint8_t> bytes;
    TPngOutput output{&bytes};
    if (!RunPngEncode(image, profile, output)) {
        if (output.ProfileRefused) {
            throw EColorConversionError(std::string("libpng refuses it: ") + output.Warning.data());
        }
        throw EInvalidGraphic(std::string("The PNG encoder failed: ") + output.Error.data());
    }
    return bytes;
}

}  // namespace velmora
