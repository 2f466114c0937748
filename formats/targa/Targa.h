#pragma once
// Truevision Targa: colour-mapped, grey and true-colour images, stored or
// run-length encoded, 8, 15, 16, 24 or 32 bits per pixel. Rows go into the
// bitmap as stored; the colour converter picks the pixel format and builds
// the palettes.

#include <cstdint>

#include "formats/ReaderBase.h"

namespace velmora {

class TTargaGraphic : public TVuvaradEzGraphic {
public:
    static const TGraphicClass Class;

    // The first content test the registry asks, so it must not claim the
    // files of formats asked later.
    static bool AcceptsStream(TStream& stream);
    const TGraphicClass& ClassType() const override { return Class; }

    // Answers false for a header this reader cannot load.
    bool ProbeProperties(TStream& stream, std::uint32_t imageIndex) override;
    void LoadFromStream(TStream& stream) override;
    // Writes a top-down run-length file: pf8bit with its palette as a
    // colour-mapped image, pf15bit, pf24bit and pf32bit as true colour; other
    // formats as 24-bit.
    void SaveToStream(TStream& stream) const override;
};

}  // namespace velmora
