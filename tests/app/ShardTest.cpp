#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "app/Shard.h"
#include "app/Usage.h"

namespace velmora {
namespace {

// The definition is a promise to every job already running and to tools that
// compute shards themselves (docs/cluster.md): these values never change.
TEST(Shard, KeysAreTheDocumentedOnes) {
    const struct {
        const char* Path;
        std::uint64_t Key;
        std::uint64_t Of7;
        std::uint64_t Of64;
    } cases[] = {
        {"/archive/box-001/scan-000123.tif", 0x74f7f95653d4467dULL, 3, 29},  // number taken from the name
        {"IMG_0001.JPG", 0xc0bd3692e4fdcdfdULL, 5, 48},
        {"notes.txt", 0x79cea06bdae3274cULL, 3, 30},          // no digits: FNV-1a of the whole path
        {"2023/07/photo.png", 0xc7ce1daef135e1a6ULL, 5, 49},  // digits in folders only
        {".123", 0xb40b1f6caecb29c8ULL, 4, 45},               // a leading dot starts no extension
        {"a/b.99/c", 0x0498b62d3e21ffd9ULL, 0, 1},            // nor does a dot in a folder
        {"", 0xcbf29ce484222325ULL, 5, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(ShardKey(c.Path), c.Key);
        EXPECT_EQ(ShardOf(c.Path, 7), c.Of7);
        EXPECT_EQ(ShardOf(c.Path, 64), c.Of64);
    }
}

std::vector<std::string> ArchiveScans() {
    std::vector<std::string> paths;
    for (int box = 0; box < 100; ++box) {
        for (int scan = 0; scan < 1000; ++scan) {
            char path[64];
            std::snprintf(path, sizeof path, "/archive/box-%03d/scan-%05d.tif", box, scan);
            paths.emplace_back(path);
        }
    }
    return paths;
}

// 400 days of 250 camera files, the counter running on across days.
std::vector<std::string> CameraDays() {
    std::vector<std::string> paths;
    for (int day = 0; day < 400; ++day) {
        for (int shot = 0; shot < 250; ++shot) {
            char path[64];
            std::snprintf(path, sizeof path, "/photos/2024-%02d-%02d/IMG_%04d.JPG", day / 28 + 1, day % 28 + 1,
                          (day * 250 + shot) % 10000);
            paths.emplace_back(path);
        }
    }
    return paths;
}

std::vector<std::string> RandomNames() {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> letter(0, 35);
    std::vector<std::string> paths;
    for (int i = 0; i < 100000; ++i) {
        std::string name = "/data/";
        for (int k = 0; k < 12; ++k) {
            name += "abcdefghijklmnopqrstuvwxyz0123456789"[letter(random)];
        }
        paths.push_back(name + ".png");
    }
    return paths;
}

// Over 100,000 paths: every path in exactly one shard and the shards of one
// size within 5%. Numbered series spread evenly by construction; names
// without a series fall by chance (one standard deviation is 2.5% of a
// shard at 64 shards), so they are held to six deviations, which a hash
// that ignores part of the path would break.
TEST(Shard, EveryPathInOneShardAndShardsOfOneSize) {
    const struct {
        const char* Name;
        std::vector<std::string> Paths;
        bool ByChance;
    } sets[] = {
        {"archive scans", ArchiveScans(), false},
        {"camera days", CameraDays(), false},
        {"random names", RandomNames(), true},
    };
    for (const auto& set : sets) {
        for (const std::uint64_t count : {1u, 2u, 7u, 64u}) {
            SCOPED_TRACE(std::string(set.Name) + ", " + std::to_string(count) + " shards");
            std::vector<std::size_t> sizes(count);
            for (const std::string& path : set.Paths) {
                int owners = 0;
                for (std::uint64_t index = 0; index < count; ++index) {
                    if (TShard{index, count}.Takes(path)) {
                        ++owners;
                        ++sizes[index];
                    }
                }
                ASSERT_EQ(owners, 1) << path;
            }
            const auto [smallest, largest] = std::ranges::minmax(sizes);
            const double mean = static_cast<double>(set.Paths.size()) / static_cast<double>(count);
            const double allowed = set.ByChance ? 6 * std::sqrt(mean) : 0.05 * mean;
            EXPECT_LE(static_cast<double>(largest) - mean, allowed);
            EXPECT_LE(mean - static_cast<double>(smallest), allowed);
            if (!set.ByChance) {
                EXPECT_LE(static_cast<double>(largest - smallest), allowed);
            }
        }
    }
}

using TVariables = std::map<std::string, std::string>;

TEnvironment EnvironmentOf(const TVariables& variables) {
    return [&variables](const char* name) -> const char* {
        const auto found = variables.find(name);
        return found == variables.end() ? nullptr : found->second.c_str();
    };
}

TEST(Shard, ParsedFromTheTextOrTheEnginesVariables) {
    const TVariables tasks = {{"SLURM_ARRAY_TASK_ID", "5"}, {"SLURM_ARRAY_TASK_COUNT", "8"}, {"JOB_COMPLETION_INDEX", "3"}};
    const TEnvironment environment = EnvironmentOf(tasks);
    const struct {
        const char* Text;
        std::uint64_t Index;
        std::uint64_t Count;
    } good[] = {{"0/1", 0, 1}, {"6/7", 6, 7}, {"slurm", 5, 8}, {"slurm/16", 5, 16}, {"k8s/4", 3, 4},
                {"999999998/999999999", 999999998, 999999999}};
    for (const auto& c : good) {
        SCOPED_TRACE(c.Text);
        const TShard shard = ParseShard(c.Text, environment);
        EXPECT_EQ(shard.Index, c.Index);
        EXPECT_EQ(shard.Count, c.Count);
    }
    // A task of 9 in an array of 4, and no Indexed Job.
    const TVariables wrong = {{"SLURM_ARRAY_TASK_ID", "9"}, {"SLURM_ARRAY_TASK_COUNT", "4"}};
    const struct {
        const char* Text;
        const TVariables& Variables;
        std::string Message;  // its start
    } bad[] = {
        {"7/7", tasks, "--shard 7/7: the index 7 is not below the count 7"},
        {"3/0", tasks, "--shard takes K/N (0 <= K < N), slurm, slurm/N or k8s/N, not '3/0'"},
        {"-1/4", tasks, "--shard takes K/N"},
        {"1/1000000000", tasks, "--shard takes K/N"},
        {"3", tasks, "--shard takes K/N"},
        {"3/", tasks, "--shard takes K/N"},
        {"k8s", tasks, "--shard takes K/N"},
        {"slurm/4", tasks, "--shard slurm/4: the index 5 is not below the count 4"},
        {"slurm", wrong,
         "--shard slurm: SLURM_ARRAY_TASK_ID 9 is not below SLURM_ARRAY_TASK_COUNT 4; submit with --array=0-3, or "
         "give the count as --shard slurm/N"},
        {"k8s/4", wrong, "--shard k8s/4 needs JOB_COMPLETION_INDEX set to the task's index (it is not set)"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.Text);
        try {
            ParseShard(c.Text, EnvironmentOf(c.Variables));
            ADD_FAILURE() << "accepted";
        } catch (const EUsage& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.Message, 0), 0u) << e.what();
        }
    }
}

}  // namespace
}  // namespace velmora
