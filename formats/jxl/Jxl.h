#pragma once
// JPEG XL pictures through libjxl: the first frame, rows handed on as the
// decoder finishes them, the colour profile of the decoded pixels and the
// orientation left for --auto-orient.

#include <cstdint>

#include "formats/LibraryInput.h"

namespace velmora {

class TJXLGraphic : public TLibraryGraphic {
public:
    static const TGraphicClass Class;

    static bool AcceptsStream(TStream& stream);
    const TGraphicClass& ClassType() const override { return Class; }
    bool ProbeProperties(TStream& stream, std::uint32_t imageIndex) override;
    void LoadFromStream(TStream& stream) override;
};

}  // namespace velmora
