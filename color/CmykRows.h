#pragma once
// CMYK rows of decoded JPEG files through the engine's CMYK arithmetic.

#include "platform/JpegCodec.h"

namespace velmora {

// A converter from 8-bit CMYK inks to blue, green, red bytes. It owns an
// engine of its own: make one per decode, not one for concurrent decodes.
TCmykRowConverter CmykToBgrRows();

}  // namespace velmora
