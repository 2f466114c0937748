#pragma once
// CompuServe GIF (87a and 89a): the first image of the file as an 8-bit
// palette surface. Extensions are passed over, so transparency, animation,
// text and the image's place on the logical screen play no part.

#include <cstdint>

#include "formats/EzGraphic.h"

namespace velmora {

class TGIFGraphic : public TVuvaradEzGraphic {
public:
    static const TGraphicClass Class;

    static bool AcceptsStream(TStream& stream);
    const TGraphicClass& ClassType() const override { return Class; }
    bool ProbeProperties(TStream& stream, std::uint32_t imageIndex) override;
    void LoadFromStream(TStream& stream) override;
};

}  // namespace velmora
