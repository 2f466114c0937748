#pragma once
// Expands folder arguments into the files below them for a batch.

#include <string>
#include <vector>

namespace velmora {

// Each argument in turn: a folder is replaced by the regular files below it,
// in name order within each folder (a subfolder's files at the subfolder's
// place); hidden names (starting with ".") and symbolic links found inside
// are skipped, not followed. Anything else, and a folder that cannot be
// listed, stays as given, so the pipeline reports it in its place.
std::vector<std::string> ExpandFolders(const std::vector<std::string>& arguments);

}  // namespace velmora
