// Readers that are not built yet: registered under their names, but their
// content test never accepts a file.

#include "formats/EzGraphic.h"
#include "formats/ReaderClasses.h"

namespace velmora::readers {

// Defines a function returning one fixed class description. The local static is built on the first
// call and lasts to program end, so callers may keep the reference. The two null entries leave the
// class without a content test, for which AcceptsFile answers false.
#define VELMORA_PENDING_READER(Function, Name)                                           \
    const TGraphicClass& Function() {                                                     \
        static const TGraphicClass cls{Name, &TVuvaradEzGraphic::Class, nullptr, nullptr}; \
        return cls;                                                                       \
    }

// A reader that gets its own definition of such a function must lose its line here, or the two
// definitions clash.
VELMORA_PENDING_READER(TargaClass, "TTargaGraphic")
VELMORA_PENDING_READER(TiffClass, "TTIFFGraphic")
VELMORA_PENDING_READER(EpsClass, "TEPSGraphic")
VELMORA_PENDING_READER(PcxClass, "TPCXGraphic")
VELMORA_PENDING_READER(RlaClass, "TRLAGraphic")
VELMORA_PENDING_READER(SgiClass, "TSGIGraphic")
VELMORA_PENDING_READER(PsdClass, "TPSDGraphic")
VELMORA_PENDING_READER(PpmClass, "TPPMGraphic")
VELMORA_PENDING_READER(AutodeskClass, "TAutodeskGraphic")
VELMORA_PENDING_READER(PcdClass, "TPCDGraphic")
VELMORA_PENDING_READER(GifClass, "TGIFGraphic")
VELMORA_PENDING_READER(CutClass, "TCUTGraphic")
VELMORA_PENDING_READER(PspClass, "TPSPGraphic")
VELMORA_PENDING_READER(PngClass, "TPNGGraphic")

#undef VELMORA_PENDING_READER

}  // namespace velmora::readers
