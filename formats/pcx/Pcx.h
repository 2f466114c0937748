#pragma once
// ZSoft Paintbrush PCX and Word 5.x screen captures (the same layout with
// another identifier byte): plain or run-length data, one to four planes,
// converted through the colour engine except 16-colour images of four
// 1-bit planes, which are merged here.

#include <cstdint>

#include "formats/ReaderBase.h"

namespace velmora {

class TPCXGraphic : public TVuvaradEzGraphic {
public:
    static const TGraphicClass Class;

    static bool AcceptsStream(TStream& stream);
    const TGraphicClass& ClassType() const override { return Class; }
    bool ProbeProperties(TStream& stream, std::uint32_t imageIndex) override;
    void LoadFromStream(TStream& stream) override;
};

}  // namespace velmora
