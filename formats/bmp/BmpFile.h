#pragma once
// A BMP file read by its extension.

#include <string>

#include "imaging/Picture.h"

namespace velmora {

class TRowSink;

// Read by bmpClass; rows go to sink where the sink takes them and that
// class is the bitmap's own, which reads them the same way.
void LoadBmpFile(const std::string& path, TPicture& picture, TRowSink* sink, const TGraphicClass& bmpClass);

}  // namespace velmora
