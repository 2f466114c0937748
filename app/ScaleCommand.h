#pragma once
// velmora-cli scale: the options of a batch and the batch itself.

#include <iosfwd>
#include <string>
#include <vector>

#include "app/Usage.h"

namespace velmora {

class TFileFormatList;

// The scale command's part of the help text.
extern const char* const ScaleUsage;

// Runs "scale ..." (args[0] is "scale"); raises EUsage for a usage mistake.
// Returns the exit status: 0 all scaled, 2 some file not an image, 1 an error.
int RunScale(const std::vector<std::string>& args, const TFileFormatList* registry, std::ostream& out,
             std::ostream& err);

}  // namespace velmora
