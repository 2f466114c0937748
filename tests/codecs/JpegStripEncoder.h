#pragma once
// Writes JPEG datastreams as TIFF writers store them in strips: complete, or
// abbreviated with the tables in a separate tables-only datastream.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace velmora::test {

struct TJpegStripParts {
    std::vector<std::uint8_t> Tables;  // empty unless abbreviated
    std::vector<std::uint8_t> Image;
};

struct TJpegStripSpec {
    std::uint32_t Width = 8;
    std::uint32_t Height = 8;
    int Components = 1;
    J_COLOR_SPACE Input = JCS_GRAYSCALE;
    J_COLOR_SPACE Stored = JCS_GRAYSCALE;
    int HorizontalSampling = 1;  // of the first component
    int VerticalSampling = 1;
    bool Abbreviated = false;
};

inline std::vector<std::uint8_t> TakeMemory(unsigned char*& buffer, unsigned long size) {
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    buffer = nullptr;
    return bytes;
}

// samples holds Height rows of Width × Components bytes.
inline TJpegStripParts EncodeJpegStrip(const TJpegStripSpec& spec, const std::vector<std::uint8_t>& samples) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    cinfo.image_width = spec.Width;
    cinfo.image_height = spec.Height;
    cinfo.input_components = spec.Components;
    cinfo.in_color_space = spec.Input;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, spec.Stored);
    jpeg_set_quality(&cinfo, 100, TRUE);
    for (int i = 0; i < cinfo.num_components; ++i) {
        cinfo.comp_info[i].h_samp_factor = i == 0 ? spec.HorizontalSampling : 1;
        cinfo.comp_info[i].v_samp_factor = i == 0 ? spec.VerticalSampling : 1;
    }
    cinfo.write_JFIF_header = FALSE;
    cinfo.write_Adobe_marker = FALSE;

    TJpegStripParts parts;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (spec.Abbreviated) {
        jpeg_mem_dest(&cinfo, &buffer, &size);
        jpeg_write_tables(&cinfo);
        parts.Tables = TakeMemory(buffer, size);
    }
    jpeg_mem_dest(&cinfo, &buffer, &size);
    jpeg_start_compress(&cinfo, spec.Abbreviated ? FALSE : TRUE);
    const std::size_t rowBytes = std::size_t{spec.Width} * static_cast<std::size_t>(spec.Components);
    while (cinfo.next_scanline < cinfo.image_height) {
        auto* row = const_cast<JSAMPROW>(samples.data() + cinfo.next_scanline * rowBytes);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    parts.Image = TakeMemory(buffer, size);
    jpeg_destroy_compress(&cinfo);
    return parts;
}

// A smooth pattern of width × height pixels with components samples each,
// within 20..253 so that JPEG rounding cannot wrap.
inline std::vector<std::uint8_t> SmoothPattern(std::uint32_t width, std::uint32_t height, int components) {
    std::vector<std::uint8_t> samples;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) {
                samples.push_back(static_cast<std::uint8_t>(20 + 120 * x / width + 40 * y / height + 25 * c));
            }
        }
    }
    return samples;
}

// Every sample within tolerance of the one expected.
inline void ExpectClose(const std::vector<std::uint8_t>& actual, const std::vector<std::uint8_t>& expected,
                        int tolerance, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        ASSERT_NEAR(actual[i], expected[i], tolerance) << what << ", sample " << i;
    }
}

// The datastream cut halfway through its scan data: the headers stay whole.
inline std::vector<std::uint8_t> CutInsideScan(std::vector<std::uint8_t> image) {
    for (std::size_t i = 0; i + 1 < image.size(); ++i) {
        if (image[i] == 0xFF && image[i + 1] == 0xDA) {
            image.resize(i + (image.size() - i) / 2);
            break;
        }
    }
    return image;
}

}  // namespace velmora::test
