#pragma once
// Writing a file so that it is never left half-written: the data goes into a
// temporary file in the same folder, which takes the target's name only when
// the write has completed. An existing file of that name survives any
// failure, a kill or (being synced first) a power loss.

#include <chrono>
#include <functional>
#include <string>

#include "platform/Stream.h"

namespace velmora {

// How the temporary file is made. Unnamed needs no room in the folder's
// names and vanishes with the process; where the file system cannot make
// one, a short ".velmora-XXXXXXXX.part" name is taken instead.
enum class TTempNaming { Unnamed, Named };

// Raises EFCreateError "Cannot create file %s. REASON" (with fileName and the
// system's reason) when the folder does not take the file, the data cannot
// be written or the target cannot be replaced; other errors raised by write
// pass through. The temporary file is gone in every case.
void WriteFileReplacing(const std::string& fileName, const std::function<void(TStream&)>& write,
                        TTempNaming naming = TTempNaming::Unnamed);

// Removes the short-named temporaries that a killed run left in folder
// (empty: the working folder) when older than age; returns how many.
int RemoveStaleTemporaries(const std::string& folder, std::chrono::seconds age);

}  // namespace velmora
