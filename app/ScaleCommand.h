#pragma once
// velmora-cli scale: the options of a batch and the batch itself.

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora {

class TFileFormatList;

// A mistake in the command line; its text says what is wrong.
class EUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The scale command's part of the help text.
extern const char* const ScaleUsage;

// Runs "scale ..." (args[0] is "scale"); raises EUsage for a usage mistake.
// Returns the exit status: 0 all scaled, 2 some file not an image, 1 an error.
int RunScale(const std::vector<std::string>& args, const TFileFormatList* registry, std::ostream& out,
             std::ostream& err);

}  // namespace velmora
