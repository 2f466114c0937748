#pragma once
// JPEGs made with libjpeg directly, for what our own encoder never writes:
// grey, inks, other block layouts, restart markers, progressive scans.

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include <jpeglib.h>

namespace velmora::test {

// configure runs after the library's defaults and before the quality's
// tables are set; rowAt(y) gives row y in the input colour space.
inline std::vector<std::uint8_t> EncodeWithLibjpeg(std::uint32_t width, std::uint32_t height, int components,
                                                   J_COLOR_SPACE inputSpace, int quality,
                                                   const std::function<void(jpeg_compress_struct&)>& configure,
                                                   const std::function<const std::uint8_t*(std::uint32_t)>& rowAt) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    cinfo.in_color_space = inputSpace;
    jpeg_set_defaults(&cinfo);
    if (configure) {
        configure(cinfo);
    }
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rowAt(cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

}  // namespace velmora::test
