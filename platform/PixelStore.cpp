#include "platform/PixelStore.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_ASAN 1
#endif

namespace velmora {
namespace {

// The checker sees overruns only in heap blocks, with their red zones.
#if defined(VELMORA_CHECKED_BUILD) || defined(VELMORA_ASAN)
constexpr bool kMapLargeBlocks = false;
#else
constexpr bool kMapLargeBlocks = true;
#endif

// A mapping of whole huge pages starting on a huge-page boundary, so the
// kernel can back it with 2 MiB pages from the first touch. Fresh anonymous
// pages read as zero. Null when the system refuses; the caller then takes
// the heap.
std::uint8_t* MapHugePages(std::size_t length) {
    const std::size_t padded = length + kHugePageBytes;
    void* raw = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePageBytes - 1) & ~(std::uintptr_t{kHugePageBytes} - 1);
    if (aligned > start) {
        munmap(raw, aligned - start);
    }
    const std::uintptr_t tail = aligned + length;
    if (start + padded > tail) {
        munmap(reinterpret_cast<void*>(tail), start + padded - tail);
    }
    auto* block = reinterpret_cast<std::uint8_t*>(aligned);
    // Without transparent huge pages this fails, and 4 KiB pages serve.
    madvise(block, length, MADV_HUGEPAGE);
    return block;
}

}  // namespace

TPixelStore::TPixelStore(std::size_t size, TFill fill) {
    if (size == 0) {
        return;
    }
    if (kMapLargeBlocks && size >= kHugePageBytes) {
        const std::size_t length = (size + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
        if (length >= size) {
            data_ = MapHugePages(length);
            if (data_ != nullptr) {
                size_ = size;
                mapped_ = length;
                return;
            }
        }
    }
    void* block = fill == TFill::Zero ? std::calloc(size, 1) : std::malloc(size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    data_ = static_cast<std::uint8_t*>(block);
    size_ = size;
}

TPixelStore::~TPixelStore() {
    Release();
}

TPixelStore::TPixelStore(const TPixelStore& other) : TPixelStore(other.size_, TFill::Undefined) {
    if (size_ != 0) {
        std::memcpy(data_, other.data_, size_);
    }
}

TPixelStore& TPixelStore::operator=(const TPixelStore& other) {
    if (this != &other) {
        TPixelStore copy(other);
        *this = std::move(copy);
    }
    return *this;
}

TPixelStore::TPixelStore(TPixelStore&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

TPixelStore& TPixelStore::operator=(TPixelStore&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

bool operator==(const TPixelStore& a, const TPixelStore& b) {
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
}

void TPixelStore::Release() noexcept {
    if (mapped_ != 0) {
        munmap(data_, mapped_);
    } else {
        std::free(data_);
    }
    data_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}

}  // namespace velmora
