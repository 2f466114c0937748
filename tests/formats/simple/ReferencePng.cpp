/*
 * Turns a PNG file into RGBA pixels in two passes over memory. The first walks the chunks, picking
 * up the size and colour type, the palette with its alpha, and the joined compressed data. The
 * second inflates that data in one call, undoes the row filters from the top down and widens every
 * pixel to four bytes. A failed check ends the read with an empty optional, so a caller gets no
 * partly filled image.
 */
#include "formats/simple/ReferencePng.h"

#include <zlib.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace velmora::test {
namespace {

// The bytes are widened to unsigned before shifting, since a plain byte of 0x80 or more shifted by
// 24 would not fit an int.
std::uint32_t BigEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Picks the neighbour closest to a + b - c, with ties going to a, then b. For 10, 20 and 15 the
// estimate is 15, the distances are 5, 5 and 0, and c is returned.
int Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

}  // namespace

std::optional<TRgbaImage> ReadReferencePng(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    static constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature.data(), 8) != 0) {
        return std::nullopt;
    }
    TRgbaImage image;
    int colorType = -1;
    std::vector<std::uint8_t> compressed;
    std::vector<std::array<std::uint8_t, 3>> palette;
    std::vector<std::uint8_t> paletteAlpha;
    for (std::size_t pos = 8; pos + 12 <= bytes.size();) {
        const std::uint32_t length = BigEndian32(&bytes[pos]);
        // The 12 bytes are the length, type and checksum around the data. The loop condition keeps
        // this subtraction from going below zero, and no sum with an unchecked length is formed.
        if (length > bytes.size() - pos - 12) {
            return std::nullopt;
        }
        const std::string type(reinterpret_cast<const char*>(&bytes[pos + 4]), 4);
        const std::uint8_t* data = &bytes[pos + 8];
        if (type == "IHDR") {
            image.Width = BigEndian32(data);
            image.Height = BigEndian32(data + 4);
            colorType = data[9];
            if (data[8] != 8 || data[12] != 0 || image.Width > 4096 || image.Height > 4096) {
                return std::nullopt;  // only what the references use
            }
        } else if (type == "PLTE") {
            for (std::uint32_t i = 0; i + 3 <= length; i += 3) {
                palette.push_back({data[i], data[i + 1], data[i + 2]});
            }
        } else if (type == "tRNS" && colorType == 3) {
            paletteAlpha.assign(data, data + length);
        } else if (type == "IDAT") {
            // One zlib stream may be split over several chunks, so the pieces are joined before
            // inflating.
            compressed.insert(compressed.end(), data, data + length);
        }
        pos += 12 + length;
    }
    // Samples per pixel, indexed by colour type; 0 marks the numbers PNG leaves undefined, 1 and
    // 5.
    static constexpr int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
    if (colorType < 0 || colorType > 6 || kChannels[colorType] == 0) {
        return std::nullopt;
    }
    const std::size_t channels = static_cast<std::size_t>(kChannels[colorType]);
    const std::size_t stride = image.Width * channels;
    // Each row is stored with one filter byte in front of its samples.
    std::vector<std::uint8_t> raw(image.Height * (stride + 1));
    uLongf rawSize = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &rawSize, compressed.data(), static_cast<uLong>(compressed.size())) != Z_OK ||
        rawSize != raw.size()) {
        return std::nullopt;
    }
    // The filters take the row above the first one as zeros.
    std::vector<std::uint8_t> previous(stride, 0);
    std::vector<std::uint8_t> line(stride);
    image.Pixels.resize(std::size_t{image.Width} * image.Height * 4);
    for (std::uint32_t y = 0; y < image.Height; ++y) {
        const std::uint8_t filter = raw[y * (stride + 1)];
        const std::uint8_t* src = &raw[y * (stride + 1) + 1];
        for (std::size_t i = 0; i < stride; ++i) {
            const int a = i >= channels ? line[i - channels] : 0;
            const int b = previous[i];
            const int c = i >= channels ? previous[i - channels] : 0;
            const int predictor = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : filter == 4 ? Paeth(a, b, c) : 0;
            // The sum wraps at 256, as PNG filtering requires: 200 + 100 gives 44.
            line[i] = static_cast<std::uint8_t>(src[i] + predictor);
        }
        for (std::uint32_t x = 0; x < image.Width; ++x) {
            const std::uint8_t* s = &line[x * channels];
            std::uint8_t* d = &image.Pixels[(std::size_t{y} * image.Width + x) * 4];
            switch (colorType) {
                case 0: d[0] = d[1] = d[2] = s[0]; d[3] = 255; break;
                case 2: d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; d[3] = 255; break;
                case 3:
                    if (s[0] >= palette.size()) {
                        return std::nullopt;
                    }
                    d[0] = palette[s[0]][0]; d[1] = palette[s[0]][1]; d[2] = palette[s[0]][2];
                    // The alpha list may be shorter than the palette; entries past its end are
                    // opaque.
                    d[3] = s[0] < paletteAlpha.size() ? paletteAlpha[s[0]] : 255;
                    break;
                case 4: d[0] = d[1] = d[2] = s[0]; d[3] = s[1]; break;
                default: std::memcpy(d, s, 4); break;
            }
        }
        // The finished row becomes the one above for the next pass, and the old buffer is
        // overwritten in full.
        previous.swap(line);
    }
    return image;
}

}  // namespace velmora::test
