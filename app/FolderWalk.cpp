#include "app/FolderWalk.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace velmora {

namespace fs = std::filesystem;

void WalkFolder(const std::string& folder, const std::function<void(std::string&&)>& take) {
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(*it);
    }
    if (error) {
        take(std::string(folder));  // the pipeline says it cannot be opened
        return;
    }
    std::ranges::sort(entries, {}, [](const fs::directory_entry& e) { return e.path().filename().string(); });
    const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with('.')) {
            continue;
        }
        // symlink_status: a link is never followed, whatever it points at.
        const fs::file_status status = entry.symlink_status(error);
        if (error) {
            continue;
        }
        if (fs::is_directory(status)) {
            WalkFolder(prefix + name, take);
        } else if (fs::is_regular_file(status)) {
            take(prefix + name);
        }
        // Devices, pipes and sockets are no image files; a pipe would block.
    }
}

}  // namespace velmora
