#include "platform/RowMapping.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>

namespace velmora {

namespace {
// MADV_POPULATE_WRITE (Linux 5.14); older kernels refuse it and fault as before.
constexpr int kPopulateWrite = 23;
constexpr std::size_t kPopulateAhead = std::size_t{2} << 20;
}  // namespace

TRowMapping::TRowMapping(std::size_t size) : size_(std::max<std::size_t>(size, 1)) {
    void* block = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) {
        throw std::bad_alloc();
    }
    data_ = static_cast<std::uint8_t*>(block);
}

TRowMapping::~TRowMapping() {
    munmap(data_, size_);
}

void TRowMapping::Release(std::size_t end) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t until = std::min(end, size_) / page * page;
    if (until > released_) {
        madvise(data_ + released_, until - released_, MADV_DONTNEED);
        released_ = until;
    }
    // The rows about to be written get their pages in one call: a fault per
    // page costs several times more, and the writer waits for each.
    const std::size_t ahead = std::min(size_, until + kPopulateAhead) / page * page;
    const std::size_t from = std::max(populated_, until);
    if (ahead > from) {
        madvise(data_ + from, ahead - from, kPopulateWrite);
        populated_ = ahead;
    }
}

}  // namespace velmora
