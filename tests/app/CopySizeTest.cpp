#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "app/CopySize.h"

namespace velmora {
namespace {

// ImageMagick's answer for a width x height picture and a geometry, or
// nothing where it refuses (a side that rounds to 0). Its -sample reads a
// geometry as -resize does, without the filtering time.
std::optional<std::pair<int, int>> MagickSize(int width, int height, const std::string& geometry) {
    const std::string command = "/usr/bin/convert -size " + std::to_string(width) + "x" + std::to_string(height) +
                                " xc:gray -sample '" + geometry + "' -format '%w %h' info: 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    int w = 0;
    int h = 0;
    const bool read = std::fscanf(pipe, "%d %d", &w, &h) == 2;
    if (pclose(pipe) != 0 || !read) {
        return std::nullopt;
    }
    return std::pair{w, h};
}

struct TSizeCase {
    int Width, Height;
    TSizeRequest Request;
    const char* Geometry;  // the same request to ImageMagick, if it has one
    int CopyWidth, CopyHeight;
};

using M = TSizeMode;

// Where ImageMagick's side is one more than ours, it rounded a fraction of
// .5 or more that our rule truncates (4000 x 3000 to 450 wide: 337.5); where
// it refuses a side that rounds to 0, ours keeps one pixel.
const TSizeCase kCases[] = {
    {400, 300, {M::Fit, 192, 108}, "192x108", 144, 108},
    {300, 400, {M::Fit, 192, 108}, "192x108", 81, 108},
    {300, 300, {M::Fit, 192, 108}, "192x108", 108, 108},
    {7, 3, {M::Fit, 1920, 1080}, "1920x1080", 1920, 822},  // 822.86: ImageMagick 823
    {1, 500, {M::Fit, 1920, 1080}, "1920x1080", 2, 1080},
    {500, 1, {M::Fit, 1920, 1080}, "1920x1080", 1920, 3},  // 3.84: ImageMagick 4
    {192, 108, {M::Fit, 192, 108}, "192x108", 192, 108},
    {400, 300, {M::Longest, 45}, "45x45", 45, 33},  // 33.75: ImageMagick 34
    {300, 400, {M::Longest, 45}, "45x45", 33, 45},
    {300, 300, {M::Longest, 45}, "45x45", 45, 45},
    {1, 500, {M::Longest, 450}, "450x450", 1, 450},  // 0.9
    {500, 1, {M::Longest, 450}, "450x450", 450, 1},
    {400, 300, {M::Shortest, 45}, "45x45^", 60, 45},
    {300, 400, {M::Shortest, 45}, "45x45^", 45, 60},
    {7, 3, {M::Shortest, 450}, "450x450^", 1050, 450},
    {400, 300, {M::Percent, 33}, "33%", 132, 99},
    {300, 300, {M::Percent, 33}, "33%", 99, 99},
    {7, 3, {M::Percent, 33}, "33%", 2, 1},  // 2.31 x 0.99: ImageMagick 2 x 1
    {1, 500, {M::Percent, 33}, "33%", 1, 165},  // 0.33: ImageMagick refuses
    {333, 201, {M::Percent, 250}, "250%", 832, 502},  // 832.5 x 502.5: ImageMagick 833 x 503
    {400, 300, {M::Width, 45}, "45x", 45, 33},
    {400, 300, {M::Height, 45}, "x45", 60, 45},
    // --no-enlarge: ImageMagick's ">".
    {400, 300, {M::Fit, 100, 100, true}, "100x100>", 100, 75},
    {300, 300, {M::Fit, 1000, 1000, true}, "1000x1000>", 300, 300},
    {1000, 300, {M::Fit, 1000, 200, true}, "1000x200>", 666, 200},  // 666.67: ImageMagick 667
    {300, 300, {M::Longest, 450, 0, true}, "450x450>", 300, 300},
    {300, 400, {M::Longest, 45, 0, true}, "45x45>", 33, 45},
    {7, 3, {M::Shortest, 450, 0, true}, "450x450^>", 7, 3},
    {7, 3, {M::Percent, 250, 0, true}, nullptr, 7, 3},  // ImageMagick's ">" does not hold a percentage back
    {400, 300, {M::Percent, 50, 0, true}, "50%>", 200, 150},
    {1, 1, {M::Width, 450, 0, true}, "450x>", 1, 1},
};

TEST(CopySize, ModesAgreeWithImageMagickGeometryButTruncate) {
    if (!std::filesystem::exists("/usr/bin/convert")) {
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
    for (const TSizeCase& c : kCases) {
        SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height) + " " +
                     (c.Geometry ? c.Geometry : "(mode " + std::to_string(static_cast<int>(c.Request.Mode)) + ")"));
        const TCopySize ours = CopySizeFor(c.Request, c.Width, c.Height);
        EXPECT_EQ(ours.Width, c.CopyWidth);
        EXPECT_EQ(ours.Height, c.CopyHeight);
        EXPECT_EQ(ours.Kept, c.Request.NoEnlarge && ours.Width == c.Width && ours.Height == c.Height);

        if (c.Geometry == nullptr) {
            continue;
        }
        const auto magick = MagickSize(c.Width, c.Height, c.Geometry);
        if (!magick) {
            EXPECT_TRUE(ours.Width == 1 || ours.Height == 1) << "ImageMagick refused a size ours keeps";
            continue;
        }
        EXPECT_TRUE(ours.Width == magick->first || ours.Width == magick->first - 1) << magick->first;
        EXPECT_TRUE(ours.Height == magick->second || ours.Height == magick->second - 1) << magick->second;
        if (c.Request.Mode != M::Percent) {
            EXPECT_LE((ours.Width != magick->first) + (ours.Height != magick->second), 1)
                << "only the side not given may differ";
        }
    }
}

TEST(CopySize, ABoxIsNeverLeftAndTheLimitingSideFillsIt) {
    for (int width : {1, 2, 3, 7, 99, 640, 4000}) {
        for (int height : {1, 5, 480, 3001}) {
            const TCopySize size = CopySizeFor({M::Fit, 200, 150}, width, height);
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
            EXPECT_LE(size.Width, 200);
            EXPECT_LE(size.Height, 150);
            EXPECT_TRUE(size.Width == 200 || size.Height == 150);
            EXPECT_GE(std::min(size.Width, size.Height), 1);
        }
    }
}

}  // namespace
}  // namespace velmora
