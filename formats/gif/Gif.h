#pragma once
// CompuServe GIF (87a and 89a): the first image of the file as an 8-bit
// palette surface. Extensions are passed over, so animation, text and the
// image's place on the logical screen play no part; the transparent index
// is noted for whoever composites the picture.

#include <cstdint>

#include "formats/ReaderBase.h"

namespace velmora {

class TGIFGraphic : public TVuvaradEzGraphic {
public:
    static const TGraphicClass Class;

    static bool AcceptsStream(TStream& stream);
    const TGraphicClass& ClassType() const override { return Class; }
    bool ProbeProperties(TStream& stream, std::uint32_t imageIndex) override;
    void LoadFromStream(TStream& stream) override;

    // The palette index the first image marks transparent, or -1.
    int TransparentIndex() const { return transparentIndex_; }

private:
    int transparentIndex_ = -1;
};

}  // namespace velmora
