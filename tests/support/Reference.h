#pragma once
// Reference decodings of the shared suites, as 8-bit RGBA rows.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace velmora::test {

struct TRgbaImage {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::vector<std::uint8_t> Pixels;  // red, green, blue, alpha; rows top first

    const std::uint8_t* At(std::uint32_t x, std::uint32_t y) const { return &Pixels[(std::size_t{y} * Width + x) * 4]; }
};

// Raw RGBA bytes of a known size; nothing when the file's size does not fit.
std::optional<TRgbaImage> ReadRawRgba(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height);

// A PNG reference through the project's own PNG reader; nothing when the file
// is not a PNG it reads. RGBA images keep their alpha, all others are opaque.
std::optional<TRgbaImage> ReadPngReference(const std::filesystem::path& file);

}  // namespace velmora::test
