#pragma once
// Expands folders into the files below them for a batch.

#include <functional>
#include <string>

namespace velmora {

// Calls take with each regular file below folder ("folder/name", the folder
// as given), in name order within each folder (a subfolder's files at the
// subfolder's place); hidden names (starting with ".") and symbolic links
// found inside are skipped, not followed. A folder that cannot be listed is
// passed on as itself, so the pipeline reports it in its place.
void WalkFolder(const std::string& folder, const std::function<void(std::string&&)>& take);

}  // namespace velmora
