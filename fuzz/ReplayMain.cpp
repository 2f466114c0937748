// Replays inputs through a fuzz target without libFuzzer: every file named,
// and every file inside every folder named. Used to reproduce a crash file
// and, from the tests, to run all fixtures through the targets.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/FuzzHarness.h"

namespace {

int ReplayFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
                if (entry.is_regular_file()) {
                    count += ReplayFile(entry.path());
                }
            }
        } else if (std::filesystem::is_regular_file(path)) {
            count += ReplayFile(path);
        }
    }
    std::printf("replayed %d inputs\n", count);
    return 0;
}
