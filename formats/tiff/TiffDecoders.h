#pragma once
// Where a TIFF compression kind becomes the decoder of its strips and
// tiles. Adding a compression means adding its case here, with whatever its
// decoder is built from (the directory gives T4Options, JPEGTables and the
// other tags; the image properties give size, fill order and photometric).

#include <memory>

#include "codecs/Decoder.h"
#include "formats/ReaderBase.h"

namespace velmora {

class TTiffDirectory;

// The decoder for info.CompressionKind, or none for uncompressed data.
// Raises the not-supported message for kinds without a decoder. For JPEG
// it fills info.JpegTableData first. The reader reverses the bits of
// FillOrder 2 data itself before any decoder for which
// ReversesFillOrderFirst holds, so such decoders see most significant bit
// first data and must not reverse again.
std::unique_ptr<TDecoder> CreateStripDecoder(TImageProperties& info, const TTiffDirectory& directory);

// The decoder of a kind whose decoders keep nothing from one strip to the
// next and never raise while decoding (PackBits, LZW, Deflate), so that
// two can work side by side; null for every other kind.
std::unique_ptr<TDecoder> CreateStatelessDecoder(CompressionKind kind);

// JPEG data is bytes, not a bit stream: fill order does not apply to it.
bool ReversesFillOrderFirst(CompressionKind kind);

// What the JPEG decoder delivers for a stored colour model: grey stays
// grey, CMYK stays CMYK, RGB and YCbCr come as blue, green, red.
ColorModel JpegSourceModel(ColorModel stored);

// The text to show once after a load that ended well, or null: a JPEG
// strip whose data ran out.
const char* LoadWarningOf(const TDecoder& decoder);

}  // namespace velmora
