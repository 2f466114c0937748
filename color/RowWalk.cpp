/*
 * Works out how many target columns a row converter may visit before the count, the target or the
 * masked source runs out.
 */
#include "color/RowWalk.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace velmora::rowwalk {

// Answers the column that would need the first absent source pixel: with 5 pixels and mask 0x88,
// group 2, rank 1 and column 4 give 2 * 8 + 4 = 20.
std::uint64_t VisitableWithSource(std::uint64_t available, std::uint8_t mask) {
    const int perGroup = std::popcount(mask);
    // An empty mask uses no source pixels, so the source sets no limit.
    if (perGroup == 0) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    // Source pixel `available` is the (available mod perGroup)-th selected
    // pixel of group available div perGroup; find its column in the group.
    const std::uint64_t group = available / static_cast<std::uint64_t>(perGroup);
    int rank = static_cast<int>(available % static_cast<std::uint64_t>(perGroup));
    unsigned column = 0;
    for (;; ++column) {
        // The top bit is the leftmost column. The rank is below the number of set bits, so the
        // search ends within the group.
        if ((mask & (0x80u >> column)) != 0 && rank-- == 0) {
            break;
        }
    }
    // Saturates where group * 8 + column would wrap to a small limit.
    if (group > (std::numeric_limits<std::uint64_t>::max() - column) / 8) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return group * 8 + column;
}

std::size_t FitRow(std::string_view converter, std::uint32_t count, std::uint8_t mask, std::uint64_t targetPixels,
                   std::uint64_t sourcePixels) {
    const std::uint64_t visitable = std::min({std::uint64_t{count}, targetPixels, VisitableWithSource(sourcePixels, mask)});
#ifdef VELMORA_CHECKED_BUILD
    // Checked builds stop on a short buffer; others quietly shorten the row.
    if (visitable < count) {
        std::fprintf(stderr,
                     "velmora: colour engine caller bug: %.*s asked for %u pixels (mask 0x%02X) but the buffers "
                     "end after %llu (target room %llu pixels, source %llu pixels)\n",
                     static_cast<int>(converter.size()), converter.data(), count, mask,
                     static_cast<unsigned long long>(visitable), static_cast<unsigned long long>(targetPixels),
                     static_cast<unsigned long long>(sourcePixels));
        std::abort();
    }
#else
    static_cast<void>(converter);
#endif
    return static_cast<std::size_t>(visitable);
}

}  // namespace velmora::rowwalk
