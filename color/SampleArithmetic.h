#pragma once
// Integer arithmetic shared by the row converters and palette builders:
// byte saturation, the truncating 16-bit rescale, the one rounding rule, and
// the sample functions a converter picks once per row (as functor types, so
// each choice becomes its own instantiation of the row loop).

#include <array>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace velmora {

using TGammaTable = std::array<std::uint8_t, 256>;

constexpr std::uint8_t SaturateByte(std::int32_t value) {
    return value < 0 ? std::uint8_t{0} : value > 255 ? std::uint8_t{255} : static_cast<std::uint8_t>(value);
}

// (a * b) div c with an unsigned 32-bit product, truncated to 16 bits.
// Callers keep the quotient within 16 bits (a <= c or b <= c) and c above 0.
constexpr std::uint16_t MulDivWord(std::uint16_t a, std::uint16_t b, std::uint16_t c) {
    return static_cast<std::uint16_t>(std::uint32_t{a} * b / c);
}

// Nearest integer, ties to even: the floating-point unit's default mode.
inline double RoundEven(double value) { return std::nearbyint(value); }

// SaturateByte(Round(value)) without passing an out-of-range double through
// an integer conversion.
inline std::uint8_t SaturateRound(double value) {
    const double rounded = RoundEven(value);
    if (!(rounded > 0.0)) {
        return 0;  // also NaN
    }
    return rounded >= 255.0 ? std::uint8_t{255} : static_cast<std::uint8_t>(rounded);
}

// Round to a table value; absurd configured weights (infinite, NaN) are held
// to a range that keeps every later sum within 32 bits.
inline std::int32_t RoundToTableValue(double value) {
    constexpr double limit = 1 << 24;
    const double rounded = RoundEven(value);
    if (!(rounded == rounded)) {
        return 0;
    }
    return static_cast<std::int32_t>(rounded < -limit ? -limit : rounded > limit ? limit : rounded);
}

// The sample functions.
constexpr std::uint8_t KeepByte(std::uint8_t value) { return value; }
inline std::uint8_t GammaByte(const TGammaTable& table, std::uint8_t value) { return table[value]; }
constexpr std::uint16_t KeepWord(std::uint16_t value) { return value; }
constexpr std::uint16_t SwapWord(std::uint16_t value) { return static_cast<std::uint16_t>((value >> 8) | (value << 8)); }
// MulDivWord(value, 255, 65535): as 65535 = 255 * 257 this is exactly
// value div 257, a division by a constant that vectorises on 16-bit lanes.
constexpr std::uint8_t ScaleWord(std::uint16_t value) { return static_cast<std::uint8_t>(value / 257); }
constexpr std::uint8_t SwapScaleWord(std::uint16_t value) { return ScaleWord(SwapWord(value)); }
inline std::uint8_t ScaleGammaWord(const TGammaTable& table, std::uint16_t value) { return table[ScaleWord(value)]; }
inline std::uint8_t SwapScaleGammaWord(const TGammaTable& table, std::uint16_t value) {
    return table[ScaleWord(SwapWord(value))];
}
// 8 to 16 bits: exactly value * 257.
constexpr std::uint16_t WidenByte(std::uint8_t value) { return MulDivWord(value, 65535, 255); }

// The same functions as types. In and Out are the sample types on both sides.
namespace sample {

template <typename InType, typename OutType, OutType (*Function)(InType)>
struct TPlain {
    using In = InType;
    using Out = OutType;
    Out operator()(In value) const { return Function(value); }
};

template <typename InType, std::uint8_t (*Function)(const TGammaTable&, InType)>
struct TLookup {
    using In = InType;
    using Out = std::uint8_t;
    const TGammaTable* Table;
    Out operator()(In value) const { return Function(*Table, value); }
};

using TKeepByte = TPlain<std::uint8_t, std::uint8_t, KeepByte>;
using TGammaByte = TLookup<std::uint8_t, GammaByte>;
using TKeepWord = TPlain<std::uint16_t, std::uint16_t, KeepWord>;
using TSwapWord = TPlain<std::uint16_t, std::uint16_t, SwapWord>;
using TScaleWord = TPlain<std::uint16_t, std::uint8_t, ScaleWord>;
using TSwapScaleWord = TPlain<std::uint16_t, std::uint8_t, SwapScaleWord>;
using TScaleGammaWord = TLookup<std::uint16_t, ScaleGammaWord>;
using TSwapScaleGammaWord = TLookup<std::uint16_t, SwapScaleGammaWord>;

// An 8-bit result widened to 16 bits after the inner function.
template <typename Inner>
struct TWiden {
    using In = std::uint8_t;
    using Out = std::uint16_t;
    Inner Function;
    Out operator()(In value) const { return WidenByte(Function(value)); }
};

// Calls use(colour, alpha) with the sample functions for one row: colour
// samples honour gamma and byte swapping, alpha samples only byte swapping.
// Depth pairs other than 8/16 call nothing and answer false.
template <typename Use>
bool WithSampleFunctions(unsigned sourceBits, unsigned targetBits, bool gamma, bool swap, const TGammaTable& table,
                         Use&& use) {
    if (sourceBits == 8 && targetBits == 8) {
        gamma ? use(TGammaByte{&table}, TKeepByte{}) : use(TKeepByte{}, TKeepByte{});
    } else if (sourceBits == 8 && targetBits == 16) {
        gamma ? use(TWiden<TGammaByte>{{&table}}, TWiden<TKeepByte>{}) : use(TWiden<TKeepByte>{}, TWiden<TKeepByte>{});
    } else if (sourceBits == 16 && targetBits == 8) {
        if (swap) {
            gamma ? use(TSwapScaleGammaWord{&table}, TSwapScaleWord{}) : use(TSwapScaleWord{}, TSwapScaleWord{});
        } else {
            gamma ? use(TScaleGammaWord{&table}, TScaleWord{}) : use(TScaleWord{}, TScaleWord{});
        }
    } else if (sourceBits == 16 && targetBits == 16) {
        swap ? use(TSwapWord{}, TSwapWord{}) : use(TKeepWord{}, TKeepWord{});
    } else {
        return false;
    }
    return true;
}

}  // namespace sample
}  // namespace velmora
