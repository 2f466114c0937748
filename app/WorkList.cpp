#include "app/WorkList.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "app/FolderWalk.h"

namespace velmora {
namespace {

constexpr std::size_t kReadChunkBytes = 1 << 20;

// Owns the list's descriptor (standard input is borrowed, not closed).
class TListFile {
public:
    explicit TListFile(const std::string& path)
        : fd_(path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC)), owned_(path != "-") {
        if (fd_ < 0) {
            throw EWorkList("the work list " + path + " cannot be read: " + std::strerror(errno));
        }
        struct stat status {};
        if (::fstat(fd_, &status) == 0 && S_ISDIR(status.st_mode)) {
            Close();
            throw EWorkList("the work list " + path + " is a folder");
        }
    }
    ~TListFile() { Close(); }
    TListFile(const TListFile&) = delete;
    TListFile& operator=(const TListFile&) = delete;

    // Bytes read into buffer; 0 at the end.
    std::size_t Read(std::span<char> buffer, const std::string& path) {
        for (;;) {
            const ssize_t count = ::read(fd_, buffer.data(), buffer.size());
            if (count >= 0) {
                return static_cast<std::size_t>(count);
            }
            if (errno != EINTR) {
                throw EWorkList("the work list " + path + " cannot be read: " + std::strerror(errno));
            }
        }
    }

private:
    void Close() {
        if (owned_ && fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

    int fd_;
    bool owned_;
};

// The type alone, from the cache where the file system has one: on a
// shared file system a full stat can cost a round trip per file.
bool StatIsFolder(const std::string& path) {
    struct statx status {};
    return ::statx(AT_FDCWD, path.c_str(), AT_STATX_DONT_SYNC, STATX_TYPE, &status) == 0 &&
           (status.stx_mask & STATX_TYPE) != 0 && S_ISDIR(status.stx_mode);
}

// Every task must know which entries of the whole list are folders, not
// only those of its shard. Lists come grouped by folder (as find writes
// them), so a folder that several entries in a row lie in is listed once
// and its entries looked up there, instead of one stat per entry.
class TFolderProbe {
public:
    bool IsFolder(const std::string& path) {
        const std::size_t slash = path.rfind('/');
        const std::string_view name =
            slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
        const std::string_view parent =
            slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash + 1);
        if (name.empty() || name == "." || name == "..") {
            return StatIsFolder(path);
        }
        if (parent != parent_) {
            parent_ = parent;
            state_ = TState::Unlisted;
            return StatIsFolder(path);
        }
        if (state_ == TState::Unlisted) {
            List();
        }
        switch (state_) {
            case TState::Missing: return false;
            case TState::Listed: break;
            default: return StatIsFolder(path);
        }
        if (std::ranges::binary_search(folders_, name)) {
            return true;
        }
        return std::ranges::binary_search(unsure_, name) && StatIsFolder(path);
    }

private:
    enum class TState { Unlisted, Listed, Missing, Unlistable };

    void List() {
        folders_.clear();
        unsure_.clear();
        DIR* folder = ::opendir(parent_.empty() ? "." : parent_.c_str());
        if (folder == nullptr) {
            // Nothing lies in a folder that is not there; an unreadable one
            // may still be searched.
            state_ = errno == ENOENT || errno == ENOTDIR ? TState::Missing : TState::Unlistable;
            return;
        }
        while (const dirent* entry = ::readdir(folder)) {
            if (entry->d_type == DT_DIR) {
                folders_.emplace_back(entry->d_name);
            } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                unsure_.emplace_back(entry->d_name);
            }
        }
        ::closedir(folder);
        std::ranges::sort(folders_);
        std::ranges::sort(unsure_);
        state_ = TState::Listed;
    }

    std::string parent_;
    TState state_ = TState::Unlisted;
    std::vector<std::string> folders_;  // of parent_
    std::vector<std::string> unsure_;   // links and names of unknown type: asked one by one
};

std::string WithSlash(const std::string& folder) { return folder.ends_with('/') ? folder : folder + "/"; }

class TWorkListWalk {
public:
    TWorkListWalk(const TShard& shard, const std::function<void(std::string&&)>& take) : shard_(shard), take_(take) {}

    // One file or folder, written as written and found at path.
    void Add(const std::string& written, std::string path, bool walkFolders) {
        if (walkFolders && probe_.IsFolder(path)) {
            const std::string writtenPrefix = WithSlash(written);
            const std::string pathPrefix = WithSlash(path);
            WalkFolder(path, [&](std::string&& file) {
                // A folder that cannot be listed comes back as itself.
                const std::string_view below =
                    file.size() > pathPrefix.size() ? std::string_view(file).substr(pathPrefix.size()) : "";
                Offer(below.empty() ? written : writtenPrefix + std::string(below), std::move(file));
            });
            return;
        }
        Offer(written, std::move(path));
    }

    TWorkCount Count() const { return count_; }

private:
    void Offer(const std::string& written, std::string&& path) {
        ++count_.Files;
        if (shard_.Takes(written)) {
            ++count_.Taken;
            take_(std::move(path));
        }
    }

    const TShard& shard_;
    const std::function<void(std::string&&)>& take_;
    TFolderProbe probe_;
    TWorkCount count_;
};

void ReadList(const TWorkListOptions& options, TWorkListWalk& walk) {
    const std::string& path = options.ListPath;
    TListFile list(path);
    const char separator = options.NullSeparated ? '\0' : '\n';
    // Relative entries are found from the list's folder, but placed in
    // shards as written.
    const std::string folder = path == "-" ? std::string() : path.substr(0, path.rfind('/') + 1);
    std::vector<char> chunk(kReadChunkBytes);
    std::string entry;
    std::uint64_t line = 1;
    const auto takeEntry = [&] {
        if (!entry.empty()) {
            walk.Add(entry, entry.front() == '/' || folder.empty() ? entry : folder + entry, true);
            entry.clear();
        }
        ++line;
    };
    for (std::size_t count; (count = list.Read(chunk, path)) > 0;) {
        std::string_view rest(chunk.data(), count);
        while (!rest.empty()) {
            const std::size_t end = rest.find(separator);
            const std::string_view piece = rest.substr(0, end);
            if (!options.NullSeparated && piece.find('\0') != std::string_view::npos) {
                throw EWorkList("line " + std::to_string(line) + " of the work list " + path +
                                " holds a NUL byte (a list written by find -print0 needs --null)");
            }
            if (entry.size() + piece.size() > kMaxListEntryBytes) {
                throw EWorkList((options.NullSeparated ? "entry " : "line ") + std::to_string(line) +
                                " of the work list " + path + " is longer than " +
                                std::to_string(kMaxListEntryBytes) + " bytes");
            }
            entry.append(piece);
            if (end == std::string_view::npos) {
                break;
            }
            takeEntry();
            rest.remove_prefix(end + 1);
        }
    }
    takeEntry();  // a last entry without its separator
}

}  // namespace

TWorkCount ForEachWorkFile(const TWorkListOptions& options, const std::function<void(std::string&&)>& take) {
    TWorkListWalk walk(options.Shard, take);
    for (const std::string& argument : options.Arguments) {
        walk.Add(argument, argument, options.Recursive);
    }
    if (!options.ListPath.empty()) {
        ReadList(options, walk);
    }
    return walk.Count();
}

}  // namespace velmora
