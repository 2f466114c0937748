#pragma once
// Photo-CD files built in tests from known planes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace velmora::test {

inline constexpr std::size_t kSector = 2048;
inline constexpr std::uint8_t kNeutralC1 = 156;  // chroma values that leave grey alone
inline constexpr std::uint8_t kNeutralC2 = 137;

using TPlaneFill = std::function<std::uint8_t(unsigned x, unsigned y)>;

struct TPcdImage {
    TPlaneFill Luma;
    TPlaneFill C1 = [](unsigned, unsigned) { return kNeutralC1; };  // at half resolution
    TPlaneFill C2 = [](unsigned, unsigned) { return kNeutralC2; };
};

// A Photo-CD file: an image pack with its Base image at sector 96, or an
// overview pack with its first thumbnail at sector 5. Every sector before
// the image data is filled with 0x55, so reading the wrong one shows.
inline std::vector<std::uint8_t> BuildPcd(const TPcdImage& image, std::uint8_t rotation, bool overview = false) {
    const unsigned width = overview ? 192 : 768;
    const unsigned height = overview ? 128 : 512;
    std::vector<std::uint8_t> out((overview ? 5 : 96) * kSector, 0x55);
    if (overview) {
        std::memcpy(out.data(), "PCD_OPA", 7);
        out[10] = 0x01, out[11] = 0x02;
    } else {
        std::memcpy(out.data() + kSector, "PCD", 3);
    }
    out[3586] = static_cast<std::uint8_t>(0xF0 | rotation);  // only the low two bits count
    for (unsigned r = 0; r < height; r += 2) {
        for (unsigned row = r; row < r + 2; ++row) {
            for (unsigned x = 0; x < width; ++x) {
                out.push_back(image.Luma(x, row));
            }
        }
        for (unsigned x = 0; x < width / 2; ++x) {
            out.push_back(image.C1(x, r / 2));
        }
        for (unsigned x = 0; x < width / 2; ++x) {
            out.push_back(image.C2(x, r / 2));
        }
    }
    return out;
}

}  // namespace velmora::test
