// The profile of an iCCP chunk: a name, a zero, method 0 and zlib data;
// anything else gives no profile rather than an error.

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "formats/png/PngChunks.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Chunk(const std::string& name, std::uint8_t method, const Bytes& profile, std::size_t cutPacked = 0) {
    Bytes packed(compressBound(static_cast<uLong>(profile.size())));
    uLongf size = static_cast<uLongf>(packed.size());
    compress2(packed.data(), &size, profile.data(), static_cast<uLong>(profile.size()), 9);
    packed.resize(size - cutPacked);
    Bytes chunk(name.begin(), name.end());
    chunk.push_back(0);
    chunk.push_back(method);
    chunk.insert(chunk.end(), packed.begin(), packed.end());
    return chunk;
}

TEST(PngProfile, InflatesOnlyWellFormedChunks) {
    const Bytes profile(5000, 0x3C);
    EXPECT_EQ(png::InflateProfile(Chunk("ICC Profile", 0, profile)), profile);
    struct TCase {
        const char* What;
        Bytes Data;
    };
    const TCase broken[] = {
        {"no name", Chunk("", 0, profile)},
        {"a name of 80 bytes", Chunk(std::string(80, 'n'), 0, profile)},
        {"an unknown method", Chunk("icc", 1, profile)},
        {"data that ends early", Chunk("icc", 0, profile, 6)},
        {"no zero after the name", Bytes{'i', 'c', 'c'}},
        {"nothing at all", Bytes{}},
    };
    for (const TCase& c : broken) {
        EXPECT_TRUE(png::InflateProfile(c.Data).empty()) << c.What;
    }
}

TEST(PngProfile, RefusesAProfileBeyondTheCap) {
    // 9 MiB of one byte packs into a few kilobytes: a zip bomb in small.
    EXPECT_TRUE(png::InflateProfile(Chunk("icc", 0, Bytes(std::size_t{9} << 20, 0))).empty());
}

}  // namespace
}  // namespace velmora
