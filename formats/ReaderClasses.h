#pragma once
// The class references of the readers the registry knows, each defined
// beside its reader.

#include "imaging/Graphic.h"

namespace velmora::readers {

const TGraphicClass& TargaClass();
const TGraphicClass& TiffClass();
const TGraphicClass& EpsClass();
const TGraphicClass& PcxClass();
const TGraphicClass& RlaClass();
const TGraphicClass& SgiClass();
const TGraphicClass& PsdClass();
const TGraphicClass& PpmClass();
const TGraphicClass& AutodeskClass();
const TGraphicClass& PcdClass();
const TGraphicClass& GifClass();
const TGraphicClass& CutClass();
const TGraphicClass& PspClass();
const TGraphicClass& PngClass();
const TGraphicClass& HeifClass();
const TGraphicClass& WebPClass();
const TGraphicClass& JxlClass();

// The Windows graphic classes that are registered but have no use here.
const TGraphicClass& IconClass();
const TGraphicClass& MetafileClass();

}  // namespace velmora::readers
