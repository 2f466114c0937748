#pragma once
// Small helpers for driving the colour engine in tests. Buffers are exact-size
// heap vectors, so the sanitizer build catches any access past a row.

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "color/ColorManager.h"

namespace velmora::test {

using TBytes = std::vector<std::uint8_t>;

inline void Configure(TColorManager& engine, ColorModel source, std::uint8_t sourceBits, ColorModel target,
                      std::uint8_t targetBits) {
    engine.SetSourceColorModel(source);
    engine.SetSourceSampleBits(sourceBits);
    engine.SetTargetColorModel(target);
    engine.SetTargetSampleBits(targetBits);
}

// Runs one row over copies of the planes and the target; answers the target.
inline TBytes Convert(TColorManager& engine, const std::vector<TBytes>& planes, TBytes target, std::uint32_t count,
                      std::uint8_t mask = 0xFF) {
    std::vector<std::span<const std::uint8_t>> spans(planes.begin(), planes.end());
    engine.TranslateRow(std::span<const std::span<const std::uint8_t>>(spans), target, count, mask);
    return target;
}

// Little-endian bytes of 16-bit words.
inline TBytes Words(std::initializer_list<std::uint16_t> words) {
    TBytes bytes;
    for (std::uint16_t w : words) {
        bytes.push_back(static_cast<std::uint8_t>(w));
        bytes.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return bytes;
}

// One row through a freshly configured engine.
struct TRowCase {
    const char* What;
    ColorModel Source;
    std::uint8_t SourceBits;
    ColorModel Target;
    std::uint8_t TargetBits;
    TConvertOptions SourceFlags;
    TConvertOptions TargetFlags;
    std::vector<TBytes> Planes;
    TBytes Target0;  // the target row before the call
    std::uint32_t Count;
    TBytes Expected;
    std::uint8_t Mask = 0xFF;
};

inline void PrintTo(const TRowCase& c, std::ostream* os) { *os << c.What; }

inline TBytes Run(const TRowCase& c) {
    TColorManager engine;
    Configure(engine, c.Source, c.SourceBits, c.Target, c.TargetBits);
    engine.SourceFlags = c.SourceFlags;
    engine.TargetFlags = c.TargetFlags;
    return Convert(engine, c.Planes, c.Target0, c.Count, c.Mask);
}

struct TCaseName {
    template <typename Info>
    std::string operator()(const Info& info) const {
        return info.param.What;
    }
};

}  // namespace velmora::test
