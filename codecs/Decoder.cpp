/*
 * Throws a decoder's error message as EGraphicCompression, so control never returns.
 */
#include "codecs/Decoder.h"

#include "platform/Exceptions.h"

namespace velmora {

void TDecoder::RaiseCompressionError(const std::string& message) {
    throw EGraphicCompression(message);
}

}  // namespace velmora
