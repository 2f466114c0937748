#pragma once
// A BMP file read by its extension.

#include <string>

#include "imaging/Picture.h"

namespace velmora {

class TRowSink;

// Rows go to sink where the sink takes them and the picture would read the
// file the same way (BMP still belongs to the bitmap class); otherwise the
// picture loads it by its extension.
void LoadBmpFile(const std::string& path, TPicture& picture, TRowSink* sink);

}  // namespace velmora
