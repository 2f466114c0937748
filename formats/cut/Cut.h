#pragma once
// Dr. Halo CUT pictures: 8-bit indexes, run-length encoded line by line,
// with the palette in a companion ".pal" file (a grey ramp without one). The
// format has no signature, so the content test never accepts a file; the
// reader serves callers that pick the class themselves (by extension).

#include <cstdint>
#include <string>

#include "formats/ReaderBase.h"

namespace velmora {

class TCUTGraphic : public TVuvaradEzGraphic {
public:
    static const TGraphicClass Class;

    static bool AcceptsStream(TStream& stream);
    const TGraphicClass& ClassType() const override { return Class; }

    // Remembers fileName with the extension ".pal" as the palette file.
    void LoadFromFile(const std::string& fileName) override;
    // A size of 0 answers false.
    bool ProbeProperties(TStream& stream, std::uint32_t imageIndex) override;
    void LoadFromStream(TStream& stream) override;

    std::string PaletteFileName;

private:
    void LoadCompanionPalette();
};

}  // namespace velmora
