#include "app/CopySize.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "app/Pipeline.h"
#include "platform/Exceptions.h"

namespace velmora {
namespace {

// One side fixed at n, the other by the truncating rule.
TCopySize OneSide(bool widthGiven, int n, int width, int height) {
    if (widthGiven) {
        return {n, ScaledOtherSide(width, height, n), false};
    }
    return {ScaledOtherSide(height, width, n), n, false};
}

// Truncated as the other modes truncate, in whole numbers so that 33% of
// 300 is 99 and not a quotient's 98.999...; a side never becomes empty.
int PercentOf(int side, int percent) {
    if (percent == 0) {
        throw EZeroDivide(msg::ZeroDivide);
    }
    const std::int64_t scaled = std::int64_t{side} * percent / 100;
    if (scaled > std::numeric_limits<int>::max() || scaled < std::numeric_limits<int>::min()) {
        throw EInvalidGraphic(msg::InvalidImageSize, {side, static_cast<long long>(scaled)});
    }
    return side > 0 && percent > 0 ? std::max(1, static_cast<int>(scaled)) : static_cast<int>(scaled);
}

bool NoLargerThanAsked(const TSizeRequest& r, int width, int height) {
    switch (r.Mode) {
        case TSizeMode::Width: return width <= r.N;
        case TSizeMode::Height: return height <= r.N;
        case TSizeMode::Longest: return std::max(width, height) <= r.N;
        case TSizeMode::Shortest: return std::min(width, height) <= r.N;
        case TSizeMode::Fit: return width <= r.N && height <= r.BoxHeight;
        case TSizeMode::Percent: return r.N >= 100;
    }
    return false;
}

}  // namespace

TCopySize CopySizeFor(const TSizeRequest& r, int width, int height) {
    if (r.NoEnlarge && r.N > 0 && NoLargerThanAsked(r, width, height)) {
        return {width, height, true};
    }
    switch (r.Mode) {
        case TSizeMode::Width: return OneSide(true, r.N, width, height);
        case TSizeMode::Height: return OneSide(false, r.N, width, height);
        // A square takes the width's way; both ways give n x n.
        case TSizeMode::Longest: return OneSide(width >= height, r.N, width, height);
        case TSizeMode::Shortest: return OneSide(width <= height, r.N, width, height);
        case TSizeMode::Fit: {
            // The side that reaches the box first is the one given; the
            // truncated other side then stays inside the box as well.
            const bool widthFirst = std::int64_t{width} * r.BoxHeight >= std::int64_t{height} * r.N;
            return OneSide(widthFirst, widthFirst ? r.N : r.BoxHeight, width, height);
        }
        case TSizeMode::Percent: return {PercentOf(width, r.N), PercentOf(height, r.N), false};
    }
    return {width, height, false};
}

}  // namespace velmora
