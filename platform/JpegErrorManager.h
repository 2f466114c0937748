#pragma once
// The boundary between libjpeg (C) and the C++ code that calls it. Fatal
// library errors longjmp back to the setjmp of the one function that called
// the library; that function holds no C++ object with a destructor in the
// frames the jump crosses, records the message code, and its caller throws.
// Warnings and trace messages are dropped, except that running out of data
// is noted. The library never exits.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace velmora {

struct TJpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    // The data ended early: the library pads the rest with empty blocks.
    bool DataRanOut = false;
};

// Fills manager with libjpeg's defaults and the jump and drop handlers.
void InstallJpegErrorManager(TJpegErrorManager& manager);

}  // namespace velmora
