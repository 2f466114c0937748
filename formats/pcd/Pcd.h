#pragma once
// Kodak Photo-CD: the Base resolution (768 x 512) of an image pack, or the
// first thumbnail (192 x 128) of an overview pack, in Photo YCC with chroma
// at half resolution, turned as the file's rotation code asks.

#include <cstdint>
#include <span>

#include "formats/ReaderBase.h"

namespace velmora {

class TPCDGraphic : public TVuvaradEzGraphic {
public:
    static const TGraphicClass Class;

    static bool AcceptsStream(TStream& stream);
    const TGraphicClass& ClassType() const override { return Class; }
    // imageIndex is the resolution index, 0 (192 x 128) to 5 (6144 x 4096).
    bool ProbeProperties(TStream& stream, std::uint32_t imageIndex) override;
    void LoadFromStream(TStream& stream) override;

    // Doubles a width x height plane stored at the start of plane with the
    // given row stride to 2 width x 2 height, in place. Width and height must
    // be at least 2, and plane must hold 2 height rows of stride >= 2 width.
    static void Upsample2x(std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                           std::span<std::uint8_t> plane);
};

}  // namespace velmora
