#pragma once
// Loading one file into a picture: the reader its content names, else the
// formats known by their extension alone (JPEG and BMP).

#include <string>

#include "imaging/Graphic.h"
#include "imaging/Picture.h"

namespace velmora {

class TFileFormatList;
class TRowSink;
class TSecondThread;

// Returns false for a file that is not an image (no reader class and no
// known extension, or a reader that produced no image); the picture is then
// unchanged. readerName receives the class used. With a sink, a reader
// that can hands its rows over as it finishes them and ends them, when the
// sink accepts them; the picture then holds no pixels. thread, when given,
// is the file's one extra thread. A BMP is read by the class registry names
// for "bmp" (the picture's own where none is given).
bool LoadPictureFile(const TFileFormatList* registry, const TGraphicClass* readerClass, const std::string& path, TPicture& picture,
                     std::string* readerName, TRowSink* sink, TSecondThread* thread);

}  // namespace velmora
