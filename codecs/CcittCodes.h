#pragma once
// The modified Huffman code tables of ITU-T T.4, written as bit strings so
// they read like the recommendation's tables.

#include <span>

namespace velmora::ccitt {

struct TRunCode {
    const char* Bits;
    int Run;
};

std::span<const TRunCode> WhiteCodes();
std::span<const TRunCode> BlackCodes();
// Make-up codes 1792..2560, shared by both colours.
std::span<const TRunCode> ExtendedMakeUpCodes();

}  // namespace velmora::ccitt
