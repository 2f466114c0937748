#pragma once
// The case table the byte-wise run-length decoders share: each case is
// decoded into room for Wanted bytes with a guard band behind it, which must
// stay untouched while exactly the expected bytes are written.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

namespace velmora::test {

using RleBytes = std::vector<std::uint8_t>;

struct TRunLengthCase {
    const char* What;
    RleBytes Packed;
    std::size_t Wanted;
    RleBytes Expected;
};

// decode(packed, target) answers the count of bytes written.
template <typename Decode>
void ExpectRunLengthCases(std::span<const TRunLengthCase> cases, Decode decode) {
    for (const TRunLengthCase& c : cases) {
        RleBytes buffer(c.Wanted + 4, 0xEE);
        const std::size_t written = decode(c.Packed, std::span<std::uint8_t>(buffer).first(c.Wanted));
        EXPECT_EQ(RleBytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(written)), c.Expected)
            << c.What;
        EXPECT_EQ(RleBytes(buffer.begin() + static_cast<std::ptrdiff_t>(c.Wanted), buffer.end()), RleBytes(4, 0xEE))
            << c.What;
    }
}

}  // namespace velmora::test
