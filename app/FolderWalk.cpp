#include "app/FolderWalk.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace velmora {
namespace {

namespace fs = std::filesystem;

void Walk(const std::string& folder, std::vector<std::string>& files) {
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(*it);
    }
    if (error) {
        files.push_back(folder);  // the pipeline says it cannot be opened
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
            Walk(prefix + name, files);
        } else if (fs::is_regular_file(status)) {
            files.push_back(prefix + name);
        }
        // Devices, pipes and sockets are no image files; a pipe would block.
    }
}

}  // namespace

std::vector<std::string> ExpandFolders(const std::vector<std::string>& arguments) {
    std::vector<std::string> files;
    for (const std::string& argument : arguments) {
        std::error_code error;
        if (fs::is_directory(argument, error)) {
            Walk(argument, files);
        } else {
            files.push_back(argument);
        }
    }
    return files;
}

}  // namespace velmora
