#pragma once
// Encapsulated PostScript shown by its TIFF preview: the binary EPS form,
// whose 30-byte header gives where the preview lies. The PostScript itself
// is never rendered.

#include <memory>

#include "formats/tiff/Tiff.h"
#include "platform/Stream.h"

namespace velmora {

class TEPSGraphic : public TTIFFGraphic {
public:
    static const TGraphicClass Class;

    static bool AcceptsStream(TStream& stream);
    const TGraphicClass& ClassType() const override { return Class; }
    // Loads the TIFF preview of the binary EPS header at the stream's position.
    void LoadFromStream(TStream& stream) override;

private:
    // The preview's bytes: offsets inside the preview count from its start,
    // and the TIFF reader keeps referring to its stream after the load.
    std::unique_ptr<TMemoryStream> preview_;
};

}  // namespace velmora
