/*
 * Builds a row converter from 8-bit CMYK to 8-bit BGR on top of a colour manager.
 */
#include "color/CmykRows.h"

#include <memory>

#include "color/ColorManager.h"

namespace velmora {

TCmykRowConverter CmykToBgrRows() {
    auto engine = std::make_shared<TColorManager>();
    engine->SetSourceColorModel(ColorModel::Cmyk);
    engine->SetSourceSampleCount(4);
    engine->SetSourceSampleBits(8);
    engine->SetTargetColorModel(ColorModel::Bgr);
    engine->SetTargetSampleCount(3);
    engine->SetTargetSampleBits(8);
    // The shared pointer keeps the engine alive, and copies of the converter use the same one.
    return [engine](std::span<const std::uint8_t> cmyk, std::span<std::uint8_t> bgr, std::uint32_t width) {
        engine->TranslateRow({cmyk}, bgr, width);
    };
}

}  // namespace velmora
