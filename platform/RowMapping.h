#pragma once
// A picture-sized buffer for a library that writes each row once, top to
// bottom, into memory it is given whole: its pages cost memory only once
// written, and the rows already taken from it give theirs back. A picture
// (or a file that merely claims one) holds only the rows in flight.

#include <cstddef>
#include <cstdint>

namespace velmora {

class TRowMapping {
public:
    // Raises std::bad_alloc when the address space is not to be had.
    explicit TRowMapping(std::size_t size);
    ~TRowMapping();
    TRowMapping(const TRowMapping&) = delete;
    TRowMapping& operator=(const TRowMapping&) = delete;

    std::uint8_t* Data() const { return data_; }
    std::size_t Size() const { return size_; }

    // The whole pages before byte end are taken: their memory goes back,
    // and they read as zeros should they be written again.
    void Release(std::size_t end);

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t released_ = 0;
    std::size_t populated_ = 0;
};

}  // namespace velmora
