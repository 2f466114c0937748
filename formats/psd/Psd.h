#pragma once
// Adobe Photoshop PSD and PDD: the merged composite image in any of the
// colour modes the colour engine can turn into a surface, 1, 8 or 16 bits
// per sample, raw or PackBits. Layers, masks and image resources are passed
// over.

#include <cstdint>

#include "formats/ReaderBase.h"

namespace velmora {

class TPSDGraphic : public TVuvaradEzGraphic {
public:
    static const TGraphicClass Class;

    static bool AcceptsStream(TStream& stream);
    const TGraphicClass& ClassType() const override { return Class; }
    bool ProbeProperties(TStream& stream, std::uint32_t imageIndex) override;
    void LoadFromStream(TStream& stream) override;
};

}  // namespace velmora
