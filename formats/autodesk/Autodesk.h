#pragma once
// Autodesk Animator CEL and PIC pictures: a 32-byte header, 256 palette
// colours of 6-bit components and uncompressed rows of 8-bit indexes.

#include <cstdint>

#include "formats/ReaderBase.h"

namespace velmora {

class TAutodeskGraphic : public TVuvaradEzGraphic {
public:
    static const TGraphicClass Class;

    static bool AcceptsStream(TStream& stream);
    const TGraphicClass& ClassType() const override { return Class; }

    // Bits per pixel and compression are not looked at; a size of 0 answers
    // false.
    bool ProbeProperties(TStream& stream, std::uint32_t imageIndex) override;
    void LoadFromStream(TStream& stream) override;
};

}  // namespace velmora
