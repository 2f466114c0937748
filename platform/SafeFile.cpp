#include "platform/SafeFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace velmora {
namespace {

// ".velmora-" 8 hex digits ".part": short enough for any name limit, and
// the pattern RemoveStaleTemporaries looks for.
constexpr std::string_view kTempPrefix = ".velmora-";
constexpr std::string_view kTempSuffix = ".part";
constexpr std::size_t kTempNameLength = kTempPrefix.size() + 8 + kTempSuffix.size();
constexpr std::chrono::hours kStaleAge{24};

std::string ReasonText(int error) {
    char buffer[128];
    return strerror_r(error, buffer, sizeof buffer);
}

[[noreturn]] void ThrowCreateError(const std::string& fileName, int error) {
    throw EFCreateError(msg::CannotCreateFileBecause, {fileName, ReasonText(error)});
}

class TDescriptor {
public:
    explicit TDescriptor(int fd = -1) : fd_(fd) {}
    ~TDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    void Reset(int fd) {
        Close();
        fd_ = fd;
    }
    // Closes now; false (errno set) when the system reports a failed write.
    bool Close() {
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// Output through a descriptor, buffered, keeping the system's reason when a
// write fails (a full disk, a quota) so that the message can name it.
class TDescriptorStream final : public TStream {
public:
    explicit TDescriptorStream(int fd) : fd_(fd) { buffer_.reserve(kBufferBytes); }

    std::size_t Read(void*, std::size_t) override { return 0; }

    std::size_t Write(const void* buffer, std::size_t count) override {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        if (buffer_.size() + count <= kBufferBytes) {
            buffer_.insert(buffer_.end(), bytes, bytes + count);
            return count;
        }
        if (!Flush()) {
            return 0;
        }
        if (count < kBufferBytes) {
            buffer_.assign(bytes, bytes + count);
            return count;
        }
        return WriteOut({bytes, count});
    }

    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
        const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                         : origin == TSeekOrigin::soCurrent   ? SEEK_CUR
                                                              : SEEK_END;
        const off_t at = Flush() ? ::lseek(fd_, static_cast<off_t>(offset), whence) : -1;
        if (at < 0) {
            throw EWriteError(msg::StreamWriteError);
        }
        return at;
    }

    std::int64_t Size() override {
        struct stat info {};
        if (!Flush() || ::fstat(fd_, &info) != 0) {
            throw EWriteError(msg::StreamWriteError);
        }
        return info.st_size;
    }

    // Writes out what is buffered; false when the system refused (Error()).
    bool Flush() {
        const std::size_t done = WriteOut(buffer_);
        const bool complete = done == buffer_.size();
        buffer_.clear();
        return complete;
    }

    int Error() const { return error_; }

private:
    static constexpr std::size_t kBufferBytes = 256 * 1024;

    std::size_t WriteOut(std::span<const std::uint8_t> bytes) {
        std::size_t done = 0;
        while (done < bytes.size() && error_ == 0) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno != EINTR) {
                error_ = errno;
            } else if (n > 0) {
                done += static_cast<std::size_t>(n);
            }
        }
        return done;
    }

    int fd_;
    int error_ = 0;
    std::vector<std::uint8_t> buffer_;
};

// Runs write into fd and completes the data on disk as far as asked:
// write errors with a system reason become the target's create error.
void WriteInto(int fd, const std::string& fileName, const std::function<void(TStream&)>& write, bool sync) {
    TDescriptorStream stream(fd);
    try {
        write(stream);
        if (!stream.Flush()) {
            ThrowCreateError(fileName, stream.Error());
        }
    } catch (const EWriteError&) {
        if (stream.Error() == 0) {
            throw;
        }
        ThrowCreateError(fileName, stream.Error());
    }
    // A copy that replaces another must reach the disk before its name does,
    // so that a power loss leaves the old copy or the new, never an empty one.
    if (sync && ::fsync(fd) != 0) {
        ThrowCreateError(fileName, errno);
    }
}

std::string FolderOf(const std::string& fileName) {
    const std::string folder = ExtractFilePath(fileName);
    return folder.empty() ? "." : folder;
}

bool Exists(const std::string& fileName) {
    struct stat info {};
    return ::lstat(fileName.c_str(), &info) == 0;
}

// A name the folder can hold is checked before any work is done for it.
void CheckNameFits(const std::string& fileName) {
    const long limit = ::pathconf(FolderOf(fileName).c_str(), _PC_NAME_MAX);
    if (ExtractFileName(fileName).size() > static_cast<std::size_t>(limit > 0 ? limit : NAME_MAX)) {
        ThrowCreateError(fileName, ENAMETOOLONG);
    }
}

std::string ShortTempName(const std::string& fileName, std::random_device& random) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(random()));
    return ExtractFilePath(fileName) + std::string(kTempPrefix) + hex + std::string(kTempSuffix);
}

// Gives the unnamed file fd the name path; errno is set on failure.
bool LinkUnnamed(int fd, const std::string& path) {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    // Without /proc only a privileged process links by descriptor.
    return errno == ENOENT && ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

// Links fd under a short unique name and renames that over the target: the
// target is replaced in one step.
void LinkReplacing(int fd, const std::string& fileName) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = ShortTempName(fileName, random);
        if (!LinkUnnamed(fd, temp)) {
            if (errno == EEXIST) {
                continue;
            }
            ThrowCreateError(fileName, errno);
        }
        if (::rename(temp.c_str(), fileName.c_str()) != 0) {
            const int error = errno;
            ::unlink(temp.c_str());
            ThrowCreateError(fileName, error);
        }
        return;
    }
    ThrowCreateError(fileName, EEXIST);
}

// The file system's unnamed temporary file; false where it has none.
bool WriteUnnamed(const std::string& fileName, const std::function<void(TStream&)>& write) {
    TDescriptor fd(::open(FolderOf(fileName).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (!fd.Valid()) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
            return false;
        }
        ThrowCreateError(fileName, errno);
    }
    const bool replacing = Exists(fileName);
    WriteInto(fd.Get(), fileName, write, replacing);
    if (!replacing && LinkUnnamed(fd.Get(), fileName)) {
        return true;
    }
    if (!replacing && errno != EEXIST) {
        ThrowCreateError(fileName, errno);
    }
    if (!replacing && ::fsync(fd.Get()) != 0) {  // the target appeared meanwhile
        ThrowCreateError(fileName, errno);
    }
    LinkReplacing(fd.Get(), fileName);
    return true;
}

void WriteNamed(const std::string& fileName, const std::function<void(TStream&)>& write) {
    RemoveStaleTemporaries(ExtractFilePath(fileName), kStaleAge);
    std::random_device random;
    std::string temp;
    TDescriptor fd;
    for (int attempt = 0; attempt < 100 && !fd.Valid(); ++attempt) {
        temp = ShortTempName(fileName, random);
        // The usual permissions (0666 less the umask), not a temp file's 0600.
        fd.Reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd.Valid() && errno != EEXIST) {
            ThrowCreateError(fileName, errno);
        }
    }
    if (!fd.Valid()) {
        ThrowCreateError(fileName, EEXIST);
    }
    try {
        WriteInto(fd.Get(), fileName, write, Exists(fileName));
        if (!fd.Close()) {
            ThrowCreateError(fileName, errno);
        }
        if (::rename(temp.c_str(), fileName.c_str()) != 0) {
            ThrowCreateError(fileName, errno);
        }
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

bool IsTempName(std::string_view name) {
    return name.size() == kTempNameLength && name.starts_with(kTempPrefix) && name.ends_with(kTempSuffix) &&
           std::all_of(name.begin() + kTempPrefix.size(), name.end() - kTempSuffix.size(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

void WriteFileReplacing(const std::string& fileName, const std::function<void(TStream&)>& write,
                        TTempNaming naming) {
    CheckNameFits(fileName);
    if (naming == TTempNaming::Unnamed && WriteUnnamed(fileName, write)) {
        return;
    }
    WriteNamed(fileName, write);
}

int RemoveStaleTemporaries(const std::string& folder, std::chrono::seconds age) {
    const std::string path = folder.empty() ? "." : folder;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) {
        return 0;
    }
    const std::time_t before = std::time(nullptr) - static_cast<std::time_t>(age.count());
    int removed = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        struct stat info {};
        if (IsTempName(entry->d_name) && ::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_mtim.tv_sec < before &&
            ::unlinkat(::dirfd(dir.get()), entry->d_name, 0) == 0) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace velmora
