#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>

#include "platform/Exceptions.h"
#include "platform/ImageWriters.h"

// libpng is C: its errors longjmp back into RunPngEncode, which holds no C++
// object with a destructor in the frames the jump crosses; its caller throws.
namespace velmora {
namespace {

struct TPngOutput {
    std::vector<std::uint8_t>* Bytes = nullptr;
    const char* Error = nullptr;
};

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
    auto* output = static_cast<TPngOutput*>(png_get_error_ptr(png));
    output->Error = message;
    png_longjmp(png, 1);
}

void DropWarning(png_structp, png_const_charp) {}

// Answers false with output.Error set when libpng refused.
bool RunPngEncode(const TDib& image, TPngOutput& output) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &output, RaisePngError, DropWarning);
    if (png == nullptr) {
        output.Error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        if (output.Error == nullptr) {
            output.Error = "out of memory";
        }
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &output, WriteBytes, Flush);
    png_set_IHDR(png, info, image.Width, image.Height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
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

std::vector<std::uint8_t> EncodePng(const TDib& image) {
    if (image.Empty() || image.Format != TPixelFormat::pf24bit) {
        throw EInvalidGraphic(msg::InvalidPixelFormat);
    }
    std::vector<std::uint8_t> bytes;
    TPngOutput output{&bytes};
    if (!RunPngEncode(image, output)) {
        throw EInvalidGraphic(std::string("The PNG encoder failed: ") + output.Error);
    }
    return bytes;
}

}  // namespace velmora
