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

// PCX run-length packing, the inverse of the decoder: runs of up to 63
// equal bytes, and a run of one for a single byte that looks like a run byte.
// Runs go on across whatever rows data holds.
inline RleBytes PackPcxRuns(const RleBytes& data) {
    RleBytes out;
    for (std::size_t i = 0; i < data.size();) {
        std::size_t run = 1;
        while (i + run < data.size() && data[i + run] == data[i] && run < 63) {
            ++run;
        }
        if (run > 1 || data[i] >= 0xC0) {
            out.push_back(static_cast<std::uint8_t>(0xC0 | run));
        }
        out.push_back(data[i]);
        i += run;
    }
    return out;
}

}  // namespace velmora::test
