#pragma once
// Which task of a cluster job a file belongs to. The place of a path depends
// on its own bytes alone, so every task of a job agrees on it without
// talking to the others, on any machine and in any later version, and adding
// paths to a list moves none of the others. docs/cluster.md gives the same
// definition for other tools.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmora {

// The key a path is placed by. Names that differ in the number of a series
// ("scan-000123.tif") are spread evenly over the tasks rather than by
// chance: the last run of digits in the file name (before its extension)
// is taken out, the rest hashed with FNV-1a 64, and the number added times
// 2^64 / golden ratio (mod 2^64). Paths without digits in their name are
// hashed whole.
std::uint64_t ShardKey(std::string_view path);

// The shard (0 to count - 1) of path: the top of key * count / 2^64.
std::uint64_t ShardOf(std::string_view path, std::uint64_t count);

struct TShard {
    std::uint64_t Index = 0;
    std::uint64_t Count = 1;

    bool Takes(std::string_view path) const { return Count == 1 || ShardOf(path, Count) == Index; }
    std::string Text() const { return std::to_string(Index) + "/" + std::to_string(Count); }
};

// Reads an environment variable; null when it is not set.
using TEnvironment = std::function<const char*(const char*)>;

// "K/N" (0 <= K < N), "slurm" (the array task's id and count), "slurm/N"
// (the task id, with the count given) or "k8s/N" (an Indexed Job's
// completion index). Raises EUsage saying what is wrong.
TShard ParseShard(const std::string& text, const TEnvironment& environment);

}  // namespace velmora
