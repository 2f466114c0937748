#include "platform/BmpCodec.h"

#include "platform/Exceptions.h"

namespace velmora {

TDib LoadBmp(TStream&) {
    throw EInvalidGraphic("Bitmap loading is not built yet");
}

}  // namespace velmora
