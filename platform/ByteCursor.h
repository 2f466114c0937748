/*
 * Reads integers and slices from a byte span while keeping a position in it. The reading methods
 * pass through Need before they touch the data or move, so a failed read leaves the position where
 * it was. The cursor does not own the bytes: the memory behind the span must outlive it and the
 * parts it hands out.
 */
#pragma once
// A bounded cursor over bytes already in memory. Running past the end raises
// EReadError "Stream read error" at this one place; nothing is ever read
// beyond the span.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/Exceptions.h"

namespace velmora {

// The invariant is pos_ <= data_.size(), which keeps the subtractions in Remaining and Need from
// wrapping. A default cursor is empty and at its end.
class TByteCursor {
public:
    TByteCursor() = default;
    explicit TByteCursor(std::span<const std::uint8_t> data) : data_(data) {}

    std::size_t Position() const { return pos_; }
    std::size_t Size() const { return data_.size(); }
    std::size_t Remaining() const { return data_.size() - pos_; }
    bool AtEnd() const { return pos_ == data_.size(); }
    std::span<const std::uint8_t> Data() const { return data_; }
    // At the end this points one past the last byte and must not be dereferenced.
    const std::uint8_t* Current() const { return data_.data() + pos_; }

    void Seek(std::size_t position) {
        // Seeking to the size itself is allowed and means the end.
        if (position > data_.size()) {
            Fail();
        }
        pos_ = position;
    }
    void Skip(std::size_t count) {
        Need(count);
        pos_ += count;
    }
    // Returns a view into the same memory, not a copy.
    std::span<const std::uint8_t> Take(std::size_t count) {
        Need(count);
        auto part = data_.subspan(pos_, count);
        pos_ += count;
        return part;
    }
    std::uint8_t U8() {
        Need(1);
        return data_[pos_++];
    }
    // Low byte first: 34 12 reads as 0x1234, where U16BE gives 0x3412.
    std::uint16_t U16LE() {
        Need(2);
        const auto v = static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    std::uint16_t U16BE() {
        Need(2);
        const auto v = static_cast<std::uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    std::uint32_t U32LE() {
        Need(4);
        // The bytes are widened before shifting, because a byte promotes to int and a high one
        // shifted by 24 would reach the sign bit.
        const std::uint32_t v = static_cast<std::uint32_t>(data_[pos_]) |
                                (static_cast<std::uint32_t>(data_[pos_ + 1]) << 8) |
                                (static_cast<std::uint32_t>(data_[pos_ + 2]) << 16) |
                                (static_cast<std::uint32_t>(data_[pos_ + 3]) << 24);
        pos_ += 4;
        return v;
    }
    std::uint32_t U32BE() {
        Need(4);
        const std::uint32_t v = (static_cast<std::uint32_t>(data_[pos_]) << 24) |
                                (static_cast<std::uint32_t>(data_[pos_ + 1]) << 16) |
                                (static_cast<std::uint32_t>(data_[pos_ + 2]) << 8) |
                                static_cast<std::uint32_t>(data_[pos_ + 3]);
        pos_ += 4;
        return v;
    }

private:
    void Need(std::size_t count) const {
        // Comparing with what is left avoids pos_ + count, which could wrap for a huge count and
        // pass.
        if (count > data_.size() - pos_) {
            Fail();
        }
    }
    [[noreturn]] static void Fail() { throw EReadError(msg::StreamReadError); }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

}  // namespace velmora
