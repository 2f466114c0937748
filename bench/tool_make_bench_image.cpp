// velmora_make_bench_image OUT.jpg|OUT.ppm [WIDTH HEIGHT]
// Writes a synthetic, photo-like picture (4000 x 3000 unless given) as a
// quality-90 JPEG with Velmora's own encoder, or as a binary PPM that other
// tools turn into the remaining formats, for timing the whole scale
// command. The picture is the same on every run: a graded sky, soft light,
// a few hard-edged shapes, textured ground and fine grain, so the JPEG
// decoder meets the mix of flat and busy blocks a camera picture gives.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "platform/Dib.h"
#include "platform/Exceptions.h"
#include "platform/JpegCodec.h"
#include "platform/Stream.h"
#include "platform/Text.h"

namespace {

using velmora::TDib;

// A xorshift generator with a fixed start, which makes the picture repeatable. The state must not
// start at 0, since shifts and xors would keep it there; from any other value it never reaches 0.
class TRandom {
public:
    std::uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // Uniform in -1..1.
    float Signed() { return static_cast<float>(Next() & 0xFFFF) / 32767.5f - 1.0f; }

private:
    std::uint32_t state_ = 0x9E3779B9u;
};

// Smooth noise: random values on a coarse grid, interpolated between.
class TValueNoise {
public:
    // One spare grid line on each side keeps u, v just below 1 inside.
    TValueNoise(int cellsX, int cellsY, TRandom& random)
        : cellsX_(cellsX), cellsY_(cellsY), values_(static_cast<std::size_t>((cellsX + 2) * (cellsY + 2))) {
        // Draws from the shared generator, so the order in which the noise fields are constructed
        // is part of what fixes the picture.
        for (float& v : values_) {
            v = random.Signed();
        }
    }
    // u, v in 0..1 over the picture.
    float At(float u, float v) const {
        const float x = u * static_cast<float>(cellsX_);
        const float y = v * static_cast<float>(cellsY_);
        const int x0 = static_cast<int>(x);
        const int y0 = static_cast<int>(y);
        const float fx = Smooth(x - static_cast<float>(x0));
        const float fy = Smooth(y - static_cast<float>(y0));
        const float top = Lerp(Value(x0, y0), Value(x0 + 1, y0), fx);
        const float bottom = Lerp(Value(x0, y0 + 1), Value(x0 + 1, y0 + 1), fx);
        return Lerp(top, bottom, fy);
    }

private:
    // The curve is flat at 0 and 1, so neighbouring cells meet without a crease: 0.25 gives 0.156,
    // 0.5 stays 0.5.
    static float Smooth(float t) { return t * t * (3.0f - 2.0f * t); }
    static float Lerp(float a, float b, float t) { return a + (b - a) * t; }
    // The stride of cellsX_ + 2 has to match the size given to values_ in the constructor.
    float Value(int x, int y) const { return values_[static_cast<std::size_t>(y * (cellsX_ + 2) + x)]; }

    int cellsX_;
    int cellsY_;
    std::vector<float> values_;
};

// Channels on a 0 to 255 scale; they may leave that range until ToByte clamps them.
struct TColor {
    float Red, Green, Blue;
};

// t = 0 gives a, t = 1 gives b. t is not clamped, and some callers go slightly or well past either
// end.
TColor Mix(TColor a, TColor b, float t) {
    return {a.Red + (b.Red - a.Red) * t, a.Green + (b.Green - a.Green) * t, a.Blue + (b.Blue - a.Blue) * t};
}

// Clamps before the cast, because converting a float outside the byte's range is undefined. The
// fraction is cut off, not rounded.
std::uint8_t ToByte(float value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
}

// Paints each pixel in layers: sky or ground, then the wall, then the round shape, each replacing
// what lies beneath, and grain over everything. The generator is used in a fixed order, three
// noise fields and then one draw per pixel, so the result depends on width and height alone.
TDib MakePicture(int width, int height) {
    TDib dib = TDib::Create(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                            velmora::TPixelFormat::pf24bit);
    TRandom random;
    const TValueNoise clouds(12, 9, random);
    const TValueNoise ground(60, 45, random);
    const TValueNoise detail(400, 300, random);
    const float horizon = 0.55f;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = dib.Row(static_cast<std::uint32_t>(y));
        // Sampling at pixel centres keeps u and v between 0 and 1, as the noise lookup needs: for
        // 4000 columns u runs from 0.000125 to 0.999875.
        const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(height);
        for (int x = 0; x < width; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width);
            TColor color{};
            // The horizon waves between v = 0.52 and 0.58, so v / horizon below can reach about
            // 1.05 and run a little past the haze colour.
            if (v < horizon + 0.03f * std::sin(u * 9.0f)) {
                const TColor zenith{60, 110, 200};
                const TColor haze{200, 215, 235};
                color = Mix(zenith, haze, v / horizon);
                // Negative noise becomes 0 and leaves clear sky. A value of 0.4 mixes in 48
                // percent of the cloud colour.
                const float cloud = std::max(0.0f, clouds.At(u, v) + 0.5f * detail.At(u, v) * 0.3f);
                color = Mix(color, TColor{245, 245, 250}, std::min(1.0f, cloud * 1.2f));
            } else {
                const float g = ground.At(u, v);
                color = Mix(TColor{70, 95, 40}, TColor{140, 120, 80}, 0.5f + 0.5f * g);
                const float d = detail.At(u, v);
                color.Red += 30 * d;
                color.Green += 25 * d;
                color.Blue += 15 * d;
            }
            // A sunlit wall and a dark round shape give hard edges.
            if (u > 0.62f && u < 0.8f && v > 0.35f && v < 0.7f) {
                // The fractional parts repeat the windows 60 times per picture width and 40 times
                // per height, which puts 14 rows on the wall's 0.35 of the height.
                const bool window = std::fmod(u * 60.0f, 1.0f) < 0.5f && std::fmod(v * 40.0f, 1.0f) < 0.55f;
                color = window ? TColor{40, 50, 70} : TColor{225, 200, 165};
            }
            // Scaled by the aspect ratio, dx is in picture heights like dy, so the shape is a
            // circle at any size. Its radius is the root of 0.012, about 0.11 of the height.
            const float dx = (u - 0.25f) * static_cast<float>(width) / static_cast<float>(height);
            const float dy = v - 0.68f;
            if (dx * dx + dy * dy < 0.012f) {
                color = Mix(TColor{90, 30, 25}, TColor{170, 60, 40}, 0.5f - 10.0f * dy);
            }
            // One grain value for all three channels changes brightness but not tint.
            const float grain = 6.0f * random.Signed();
            row[3 * x] = ToByte(color.Blue + grain);
            row[3 * x + 1] = ToByte(color.Green + grain);
            row[3 * x + 2] = ToByte(color.Red + grain);
        }
    }
    return dib;
}

// The picture's rows hold blue, green, red, while PPM wants red first, so each row is reordered
// into a buffer of exactly Width * 3 bytes before it is written.
void WritePpm(const TDib& picture, velmora::TStream& out) {
    const std::string header = "P6\n" + std::to_string(picture.Width) + " " + std::to_string(picture.Height) + "\n255\n";
    out.WriteBuffer(header.data(), header.size());
    std::vector<std::uint8_t> row(std::size_t{picture.Width} * 3);
    for (std::uint32_t y = 0; y < picture.Height; ++y) {
        const std::uint8_t* bgr = picture.Row(y);
        for (std::size_t i = 0; i < row.size(); i += 3) {
            row[i] = bgr[i + 2];
            row[i + 1] = bgr[i + 1];
            row[i + 2] = bgr[i];
        }
        out.WriteBuffer(row.data(), row.size());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::cerr << "usage: velmora_make_bench_image OUT.jpg|OUT.ppm [WIDTH HEIGHT]\n";
        return 2;
    }
    try {
        int width = 4000;
        int height = 3000;
        if (argc == 4) {
            width = velmora::StrToInt(argv[2]);
            height = velmora::StrToInt(argv[3]);
            if (width <= 0 || height <= 0) {
                std::cerr << "velmora_make_bench_image: width and height must be positive\n";
                return 2;
            }
        }
        // The picture is complete before the output file is created, so a failure while making it
        // leaves an existing file alone.
        const TDib picture = MakePicture(width, height);
        const std::string name = argv[1];
        // Case does not matter, so shot.PPM counts as PPM. Any other name gets a JPEG, whatever
        // its extension.
        const bool ppm = name.size() > 4 && velmora::AsciiLower(name.substr(name.size() - 4)) == ".ppm";
        velmora::TFileStream out(name, velmora::TFileMode::fmCreate);
        if (ppm) {
            WritePpm(picture, out);
        } else {
            velmora::EncodeJpeg(picture, 90, out);
        }
        // Closed inside the try, so that an Exception raised here gives exit code 1 and no success
        // line.
        out.Close();
        std::cout << name << ": " << width << "x" << height << (ppm ? " PPM\n" : " JPEG, quality 90\n");
    } catch (const velmora::Exception& e) {
        std::cerr << "velmora_make_bench_image: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
