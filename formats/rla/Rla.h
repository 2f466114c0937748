#pragma once
// Wavefront RLA: run-length coded rows, channel by channel, of three colour
// channels and an optional matte, 1 to 16 bits per channel, with a gamma
// recorded as text. Auxiliary channels are not read.

#include <cstdint>
#include <string_view>

#include "formats/ReaderBase.h"

namespace velmora {

class TRLAGraphic : public TVuvaradEzGraphic {
public:
    static const TGraphicClass Class;

    static bool AcceptsStream(TStream& stream);
    const TGraphicClass& ClassType() const override { return Class; }
    bool ProbeProperties(TStream& stream, std::uint32_t imageIndex) override;
    void LoadFromStream(TStream& stream) override;
};

// The header's gamma text as a number, "." as the decimal point whatever the
// locale; 1.0 (no gamma) for text that is not a positive finite number.
float ParseRlaGamma(std::string_view text);

}  // namespace velmora
