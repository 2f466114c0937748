#pragma once
// HEIF pictures (HEIC from phones, AVIF) through libheif: the primary image
// with its mandatory transforms applied, 10- and 12-bit samples rounded to
// 8 bits, alpha kept for flattening, and the colour profile it signals.

#include <cstdint>

#include "formats/LibraryInput.h"

namespace velmora {

class THEIFGraphic : public TLibraryGraphic {
public:
    static const TGraphicClass Class;

    static bool AcceptsStream(TStream& stream);
    const TGraphicClass& ClassType() const override { return Class; }
    bool ProbeProperties(TStream& stream, std::uint32_t imageIndex) override;
    void LoadFromStream(TStream& stream) override;
};

}  // namespace velmora
