#pragma once
// Silicon Graphics images (magic 474): 1 to 4 channels of 1- or 2-byte
// samples, stored as planes of bottom-up rows, verbatim or run-length
// encoded. Three channels are RGB, four RGB with alpha; one or two are shown
// as grey from the first channel.

#include <cstdint>

#include "formats/ReaderBase.h"

namespace velmora {

class TSGIGraphic : public TVuvaradEzGraphic {
public:
    static const TGraphicClass Class;

    static bool AcceptsStream(TStream& stream);
    const TGraphicClass& ClassType() const override { return Class; }
    bool ProbeProperties(TStream& stream, std::uint32_t imageIndex) override;
    void LoadFromStream(TStream& stream) override;
};

}  // namespace velmora
