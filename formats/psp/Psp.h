#pragma once
// Jasc Paintshop Pro images (major format versions 3 and later): the first
// raster layer of the layer bank, 1, 4 or 8-bit grey or indexed or 24-bit
// colour, its channels stored plain, run-length packed or deflated. Composite
// images, further layers and masks are passed over.

#include <cstdint>

#include "formats/ReaderBase.h"

namespace velmora {

class TPSPGraphic : public TVuvaradEzGraphic {
public:
    static const TGraphicClass Class;

    static bool AcceptsStream(TStream& stream);
    const TGraphicClass& ClassType() const override { return Class; }
    bool ProbeProperties(TStream& stream, std::uint32_t imageIndex) override;
    void LoadFromStream(TStream& stream) override;
};

}  // namespace velmora
