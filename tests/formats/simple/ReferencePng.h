#pragma once
// Reads the reference renderings of the shared suites: 8-bit, non-interlaced
// PNG files of any colour type, as RGBA. Enough for comparing decodes in
// tests until the project's own PNG reader is there; anything else is
// reported as unreadable.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace velmora::test {

struct TRgbaImage {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::vector<std::uint8_t> Pixels;  // red, green, blue, alpha, rows top first

    const std::uint8_t* At(std::uint32_t x, std::uint32_t y) const { return &Pixels[(std::size_t{y} * Width + x) * 4]; }
};

std::optional<TRgbaImage> ReadReferencePng(const std::filesystem::path& file);

}  // namespace velmora::test
