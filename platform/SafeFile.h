#pragma once
// Writing a file so that it is never left half-written: the data goes into a
// temporary file in the same folder, which replaces the target only when the
// write has completed. An existing file of that name survives any failure.

#include <functional>
#include <string>

#include "platform/Stream.h"

namespace velmora {

// Raises EFCreateError "Cannot create file %s" (with fileName) when the
// folder does not take a new file or the target cannot be replaced; errors
// raised by write pass through after the temporary file is removed.
void WriteFileReplacing(const std::string& fileName, const std::function<void(TStream&)>& write);

}  // namespace velmora
