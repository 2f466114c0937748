/*
 * Runs the command line with a format registry that lives until main returns the exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "formats/Registry.h"

int main(int argc, char** argv) {
    velmora::TFormatRegistryScope formats;
    const std::vector<std::string> args(argv + 1, argv + argc);
    return velmora::RunCommandLine(args, &formats.Registry(), std::cout, std::cerr);
}
