#pragma once
// Owned pixel memory. A fresh 36 MB surface costs more in page faults than a
// JPEG decode takes, so large blocks come from anonymous mappings aligned
// and advised for huge pages; small ones come from the heap.

#include <cstddef>
#include <cstdint>

namespace velmora {

enum class TFill {
    Zero,       // defined background for whatever a reader leaves unwritten
    Undefined,  // only where every byte is written before it is read
};

class TPixelStore {
public:
    TPixelStore() = default;
    TPixelStore(std::size_t size, TFill fill);
    ~TPixelStore();
    TPixelStore(const TPixelStore& other);
    TPixelStore& operator=(const TPixelStore& other);
    TPixelStore(TPixelStore&& other) noexcept;
    TPixelStore& operator=(TPixelStore&& other) noexcept;

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::uint8_t* begin() { return data_; }
    std::uint8_t* end() { return data_ + size_; }
    const std::uint8_t* begin() const { return data_; }
    const std::uint8_t* end() const { return data_ + size_; }
    std::uint8_t& operator[](std::size_t i) { return data_[i]; }
    const std::uint8_t& operator[](std::size_t i) const { return data_[i]; }

    friend bool operator==(const TPixelStore& a, const TPixelStore& b);

    // Whether this block lives in its own huge-page mapping.
    bool Mapped() const { return mapped_ != 0; }

private:
    void Release() noexcept;

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;  // length of the mapping; 0 for heap blocks
};

// Blocks of this size and more are mapped (except in sanitizer builds, where
// the heap lets the checker see overruns).
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

}  // namespace velmora
