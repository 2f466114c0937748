#pragma once
// The files of one task: FILE arguments and a work list, cut to a shard.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Shard.h"

namespace velmora {

// A work list that cannot be read; the text says which and why.
class EWorkList : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TWorkListOptions {
    std::vector<std::string> Arguments;  // FILE arguments; folders among them walked when Recursive
    bool Recursive = false;
    std::string ListPath;  // --files-from: empty for none, "-" for standard input
    bool NullSeparated = false;
    TShard Shard;
};

struct TWorkCount {
    std::uint64_t Files = 0;  // in all shards
    std::uint64_t Taken = 0;  // in this one
};

// Longer entries cannot be paths: the list is refused rather than read on
// without end.
constexpr std::size_t kMaxListEntryBytes = 64 * 1024;

// Calls take with each file of the shard, in order: the arguments, then the
// list's entries (one a line, or NUL-terminated; empty ones skipped).
// Relative entries are taken from the list's folder (the current one for
// standard input). Folders in the list are always walked, folder arguments
// when Recursive. A file's shard is that of its path as written (in the
// list or on the command line, with the names found below a folder
// appended), so where the list lies does not move files between shards.
// Raises EWorkList.
TWorkCount ForEachWorkFile(const TWorkListOptions& options, const std::function<void(std::string&&)>& take);

}  // namespace velmora
