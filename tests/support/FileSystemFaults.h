#pragma once
// Folders that refuse writes the way real disks do: a small tmpfs that fills
// up or is read-only (root only, where mounting is allowed).

#include <sys/mount.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "support/TestSupport.h"

namespace velmora::test {

// A tmpfs of sizeBytes mounted on a fresh folder for the object's lifetime.
class TSmallDisk {
public:
    explicit TSmallDisk(std::size_t sizeBytes) {
        const std::string options = "size=" + std::to_string(sizeBytes);
        mounted_ = ::geteuid() == 0 && ::mount("tmpfs", folder_.Path().c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~TSmallDisk() {
        if (mounted_) {
            ::umount2(folder_.Path().c_str(), MNT_DETACH);
        }
    }
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;

    // False when not root or the system refused the mount: the test skips.
    bool Mounted() const { return mounted_; }
    bool MakeReadOnly() const {
        return ::mount(nullptr, folder_.Path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    std::string File(const std::string& name) const { return folder_.File(name); }
    const std::filesystem::path& Path() const { return folder_.Path(); }

private:
    TTempDir folder_;
    bool mounted_ = false;
};

}  // namespace velmora::test
