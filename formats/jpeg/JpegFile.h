#pragma once
// A JPEG file read by its extension: in bands into a row sink where the sink
// takes them, as a whole picture otherwise.

#include <string>

#include "imaging/Picture.h"

namespace velmora {

class TRowSink;
class TSecondThread;

void LoadJpegFile(const std::string& path, TPicture& picture, TRowSink* sink, TSecondThread* thread);

}  // namespace velmora
