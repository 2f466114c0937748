#pragma once
// A set of up to eight enumeration members stored in one byte, as the
// class library's small sets are.

#include <cstdint>
#include <initializer_list>

namespace velmora {

template <typename Enum>
class TByteSet {
public:
    constexpr TByteSet() = default;
    constexpr TByteSet(std::initializer_list<Enum> members) {
        for (Enum m : members) {
            Include(m);
        }
    }
    static constexpr TByteSet FromBits(std::uint8_t bits) {
        TByteSet s;
        s.bits_ = bits;
        return s;
    }

    constexpr bool Has(Enum m) const { return (bits_ & Bit(m)) != 0; }
    constexpr void Include(Enum m) { bits_ = static_cast<std::uint8_t>(bits_ | Bit(m)); }
    constexpr void Exclude(Enum m) { bits_ = static_cast<std::uint8_t>(bits_ & ~Bit(m)); }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr std::uint8_t Bits() const { return bits_; }
    friend constexpr bool operator==(TByteSet, TByteSet) = default;

private:
    static constexpr std::uint8_t Bit(Enum m) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(m)); }
    std::uint8_t bits_ = 0;
};

}  // namespace velmora
