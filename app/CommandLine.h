#pragma once
// velmora-cli: the headless twin of the window.

#include <iosfwd>
#include <string>
#include <vector>

namespace velmora {

class TFileFormatList;

// Runs one command line (without the program name). Exit status: 0 when every
// file was scaled (or the command succeeded), 2 when some file was not an
// image or the command line is wrong (one line says how, nothing is
// touched), 1 on an error.
int RunCommandLine(const std::vector<std::string>& args, const TFileFormatList* registry, std::ostream& out,
                   std::ostream& err);

}  // namespace velmora
