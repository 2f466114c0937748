#pragma once
// Windows bitmap files, read as the platform bitmap reads them.

#include "platform/Dib.h"
#include "platform/RowSink.h"
#include "platform/Stream.h"

namespace velmora {

// Reads a bitmap file at the stream's position: OS/2 core, info, V4 and V5
// headers; 1, 4, 8, 16 (5-5-5 and bit fields), 24 and 32 bits; RLE4 and
// RLE8; top-down and bottom-up rows. Corrupt or truncated files raise
// EInvalidGraphic.
TDib LoadBmp(TStream& stream);

// Reads a bitmap file as LoadBmp does, but when sink accepts the picture its
// rows go there band by band and are ended there, and the answer is true.
// Run-length files, whose runs jump around the picture, and pictures the
// sink declines answer false with the whole picture in whole.
bool LoadBmpRows(TStream& stream, TRowSink& sink, TDib& whole);

}  // namespace velmora
