/*
 * Parses a --shard text into an index and a count, and maps a path to a shard. ParseShard splits
 * the text at its first slash, takes numbers from the text or through the environment function it
 * is given, and raises EUsage unless the index is below the count. ShardOf scales the key from
 * ShardKey to that count. Neither keeps state, and changing a constant or step in them moves paths
 * between shards, so tasks on different builds would disagree.
 */
#include "app/Shard.h"

#include "app/Usage.h"

namespace velmora {
namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr std::uint64_t kGoldenStep = 0x9e3779b97f4a7c15ULL;  // 2^64 / golden ratio
// Up to 999,999,999 tasks: far beyond any array, and never an overflow.
constexpr std::size_t kMaxNumberDigits = 9;

// Takes the running hash, so hashing two pieces in turn equals hashing them joined.
std::uint64_t HashBytes(std::uint64_t hash, std::string_view bytes) {
    for (const char c : bytes) {
        // The cast keeps bytes above 127 from being sign-extended where char is signed, which
        // would change the key.
        hash ^= static_cast<std::uint8_t>(c);
        hash *= kFnvPrime;
    }
    return hash;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A whole number of 1 to 9 digits; false for anything else.
bool ParseCount(std::string_view text, std::uint64_t& value) {
    if (text.empty() || text.size() > kMaxNumberDigits) {
        return false;
    }
    // Written before the digits are checked: "12x" returns false but leaves 12 here, so value
    // counts only after true.
    value = 0;
    for (const char c : text) {
        if (!IsDigit(c)) {
            return false;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

[[noreturn]] void RaiseShardUsage(const std::string& text) {
    throw EUsage("--shard takes K/N (0 <= K < N), slurm, slurm/N or k8s/N, not '" + text + "'");
}

std::uint64_t ParseCountOrRaise(std::string_view text, const std::string& whole) {
    std::uint64_t value = 0;
    if (!ParseCount(text, value) || value == 0) {
        RaiseShardUsage(whole);
    }
    return value;
}

// The task's index from the engine's variable.
std::uint64_t IndexFromEnvironment(const TEnvironment& environment, const char* name, const std::string& shard) {
    const char* value = environment(name);
    std::uint64_t index = 0;
    // Null is tested first because ParseCount would build a string_view from it.
    if (value == nullptr || !ParseCount(value, index)) {
        throw EUsage("--shard " + shard + " needs " + name + " set to the task's index" +
                     (value == nullptr ? std::string(" (it is not set)") : ", not '" + std::string(value) + "'"));
    }
    return index;
}

}  // namespace

std::uint64_t ShardKey(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    std::size_t stemEnd = path.rfind('.');
    // A dot in a folder name or at the start of the file name begins no extension.
    if (stemEnd == std::string_view::npos || stemEnd <= nameStart) {
        stemEnd = path.size();
    }
    std::size_t runEnd = stemEnd;
    // For "a/scan-000123.tif" the scans stop at runEnd 13 and runStart 7, giving number 123.
    while (runEnd > nameStart && !IsDigit(path[runEnd - 1])) {
        --runEnd;
    }
    std::size_t runStart = runEnd;
    while (runStart > nameStart && IsDigit(path[runStart - 1])) {
        --runStart;
    }
    if (runStart == runEnd) {
        return HashBytes(kFnvOffset, path);
    }
    std::uint64_t number = 0;  // modulo 2^64, like the key
    for (const char c : path.substr(runStart, runEnd - runStart)) {
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // The digits' width is not hashed, so "scan-7.tif" and "scan-007.tif" share a key.
    const std::uint64_t rest = HashBytes(HashBytes(kFnvOffset, path.substr(0, runStart)), path.substr(runEnd));
    // With rest 0 and 4 shards, numbers 0, 1, 2 and 3 land in shards 0, 2, 0 and 3.
    return rest + number * kGoldenStep;
}

std::uint64_t ShardOf(std::string_view path, std::uint64_t count) {
    // The product needs 128 bits. As the key is below 2^64 the result stays below count: key 2^63
    // with count 4 gives 2.
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(ShardKey(path)) * count) >> 64);
}

TShard ParseShard(const std::string& text, const TEnvironment& environment) {
    // In "1/2/4" the tail is "2/4", which ParseCount refuses.
    const std::size_t slash = text.find('/');
    const std::string head = text.substr(0, slash);
    const std::string_view tail =
        slash == std::string::npos ? std::string_view{} : std::string_view(text).substr(slash + 1);
    TShard shard;
    if (head == "slurm") {
        shard.Index = IndexFromEnvironment(environment, "SLURM_ARRAY_TASK_ID", text);
        if (slash != std::string::npos) {
            shard.Count = ParseCountOrRaise(tail, text);
        } else {
            shard.Count = IndexFromEnvironment(environment, "SLURM_ARRAY_TASK_COUNT", text);
            if (shard.Index >= shard.Count) {
                throw EUsage("--shard slurm: SLURM_ARRAY_TASK_ID " + std::to_string(shard.Index) +
                             " is not below SLURM_ARRAY_TASK_COUNT " + std::to_string(shard.Count) +
                             "; submit with --array=0-" + std::to_string(shard.Count - 1) +
                             ", or give the count as --shard slurm/N");
            }
        }
    } else if (head == "k8s") {
        if (slash == std::string::npos) {
            RaiseShardUsage(text);
        }
        shard.Count = ParseCountOrRaise(tail, text);
        shard.Index = IndexFromEnvironment(environment, "JOB_COMPLETION_INDEX", text);
    } else {
        // ParseCount is called directly because index 0 is valid, while ParseCountOrRaise refuses
        // 0.
        if (slash == std::string::npos || !ParseCount(head, shard.Index)) {
            RaiseShardUsage(text);
        }
        shard.Count = ParseCountOrRaise(tail, text);
    }
    // Covers every form: "3/4" passes, "4/4" raises, and so does a task index too high for a given
    // N.
    if (shard.Index >= shard.Count) {
        throw EUsage("--shard " + text + ": the index " + std::to_string(shard.Index) + " is not below the count " +
                     std::to_string(shard.Count));
    }
    return shard;
}

}  // namespace velmora
