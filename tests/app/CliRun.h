/*
 * Gives every run a fresh format registry and its own string streams, so a test can compare
 * status, output and error text separately, and nothing registered or printed carries over from
 * one run to the next.
 */
#pragma once
// Runs velmora-cli in-process and keeps what it printed.

#include <sstream>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "formats/Registry.h"

namespace velmora::test {

struct TRun {
    int Status = -1;
    std::string Out;
    std::string Err;
};

inline TRun RunCli(const std::vector<std::string>& args) {
    TFileFormatList registry;
    registry.RegisterStartupFormats();
    std::ostringstream out;
    std::ostringstream err;
    TRun run;
    run.Status = RunCommandLine(args, &registry, out, err);
    run.Out = out.str();
    run.Err = err.str();
    return run;
}

// "velmora-cli scale ARGS...".
inline TRun Scale(std::vector<std::string> args) {
    args.insert(args.begin(), "scale");
    return RunCli(args);
}

}  // namespace velmora::test
