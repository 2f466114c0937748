#pragma once
// WebP pictures through libwebp: lossy, lossless, with alpha and the first
// frame of an animation, with their ICC profile and EXIF orientation.

#include <cstdint>

#include "formats/LibraryInput.h"

namespace velmora {

class TWebPGraphic : public TLibraryGraphic {
public:
    static const TGraphicClass Class;

    static bool AcceptsStream(TStream& stream);
    const TGraphicClass& ClassType() const override { return Class; }
    bool ProbeProperties(TStream& stream, std::uint32_t imageIndex) override;
    void LoadFromStream(TStream& stream) override;

private:
    bool animated_ = false;  // of the last probe
};

}  // namespace velmora
