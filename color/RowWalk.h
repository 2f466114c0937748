#pragma once
// The row walk every converter follows: which target pixels the rotating
// mask selects, how far a row may run inside the caller's buffers, and typed
// access to interleaved rows, sample planes and packed bit rows. The extents
// are settled once per row by FitRow; the accessors then index without checks.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

// Hot pixel loops are compiled once per instruction set and picked at load
// time: with byte shuffles available the interleaved loops vectorise.
// Flattening keeps the row walk and the accessors inside each clone.
// ThreadSanitizer cannot run the pickers before its runtime is up.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
#define VELMORA_VECTOR_CLONES __attribute__((target_clones("default", "ssse3", "avx2"), flatten))
#else
#define VELMORA_VECTOR_CLONES
#endif

namespace velmora {

// The source of one row: one span holds interleaved samples, several hold
// one sample plane each. Count is how many spans the caller gave; no
// converter reads more than four.
struct TSourcePlanes {
    static constexpr std::size_t kMaxPlanes = 4;
    std::array<std::span<const std::uint8_t>, kMaxPlanes> Plane{};
    std::size_t Count = 0;

    template <typename Range>
    static TSourcePlanes From(const Range& spans) {
        TSourcePlanes planes;
        for (std::span<const std::uint8_t> plane : spans) {
            if (planes.Count < kMaxPlanes) {
                planes.Plane[planes.Count] = plane;
            }
            ++planes.Count;
        }
        return planes;
    }
};

namespace rowwalk {

inline constexpr std::uint8_t kEveryPixel = 0xFF;

// Runs visit(targetIndex, sourceIndex) for every pixel the mask selects among
// the first `visited` target pixels. Pixel i is selected when bit 7 - i mod 8
// of the mask is set; the full mask takes a loop without any test.
template <typename Visit>
inline void ForEachSelected(std::size_t visited, std::uint8_t mask, Visit&& visit) {
    if (mask == kEveryPixel) {
        for (std::size_t i = 0; i < visited; ++i) {
            visit(i, i);
        }
        return;
    }
    if (mask == 0) {
        return;
    }
    std::size_t next = 0;
    std::uint8_t walker = 0x80;
    for (std::size_t i = 0; i < visited; ++i) {
        if ((mask & walker) != 0) {
            visit(i, next++);
        }
        walker = static_cast<std::uint8_t>((walker >> 1) | (walker << 7));
    }
}

// Target pixels that can be visited before the mask selects source pixel
// number `available` (counted from 0), the first one the source lacks.
std::uint64_t VisitableWithSource(std::uint64_t available, std::uint8_t mask);

// Pixels of bitsPerPixel that fit whole into a byte span.
constexpr std::uint64_t PixelsIn(std::span<const std::uint8_t> bytes, std::uint64_t bitsPerPixel) {
    return bytes.size() * std::uint64_t{8} / bitsPerPixel;
}

// The number of target pixels a row may visit: count, cut where the target
// or the source ends. Checked builds treat a cut as a caller bug and abort
// with a message naming the converter.
std::size_t FitRow(std::string_view converter, std::uint32_t count, std::uint8_t mask, std::uint64_t targetPixels,
                   std::uint64_t sourcePixels);

// Runs use(std::true_type) or use(std::false_type): turns a per-row choice
// into a template argument.
template <typename Use>
inline void Branch(bool condition, Use&& use) {
    if (condition) {
        use(std::true_type{});
    } else {
        use(std::false_type{});
    }
}

template <unsigned Bytes>
using TSampleType = std::conditional_t<Bytes == 1, std::uint8_t, std::uint16_t>;

// 16-bit samples are stored little-endian (byte-swapped sources go through SwapWord).
// Whole-word moves let the compiler vectorise; FitRow has settled the extents.
inline std::uint16_t LoadWord(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint16_t value = 0;
    std::memcpy(&value, bytes.subspan(at, 2).data(), 2);
    if constexpr (std::endian::native == std::endian::big) {
        value = static_cast<std::uint16_t>((value >> 8) | (value << 8));
    }
    return value;
}
inline void StoreWord(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
    if constexpr (std::endian::native == std::endian::big) {
        value = static_cast<std::uint16_t>((value >> 8) | (value << 8));
    }
    std::memcpy(bytes.subspan(at, 2).data(), &value, 2);
}

template <unsigned Bytes>
inline TSampleType<Bytes> LoadSample(std::span<const std::uint8_t> bytes, std::size_t at) {
    if constexpr (Bytes == 1) {
        return bytes[at];
    } else {
        return LoadWord(bytes, at);
    }
}

// Samples of Channels per pixel, pixel after pixel, in one span.
template <unsigned Bytes, unsigned Channels>
struct TInterleavedSource {
    using Sample = TSampleType<Bytes>;
    static constexpr unsigned kSampleBytes = Bytes;
    static constexpr std::size_t kPixelBytes = std::size_t{Bytes} * Channels;
    std::span<const std::uint8_t> Data;

    explicit TInterleavedSource(const TSourcePlanes& planes) : Data(planes.Plane[0]) {}
    std::uint64_t Pixels() const { return Data.size() / kPixelBytes; }
    TSampleType<Bytes> Read(std::size_t pixel, unsigned channel) const {
        return LoadSample<Bytes>(Data, pixel * kPixelBytes + std::size_t{channel} * Bytes);
    }
};

// One span per channel; a missing plane is empty and so supplies no pixel.
template <unsigned Bytes, unsigned Channels>
struct TPlanarSource {
    using Sample = TSampleType<Bytes>;
    static constexpr unsigned kSampleBytes = Bytes;
    std::array<std::span<const std::uint8_t>, Channels> Planes;

    explicit TPlanarSource(const TSourcePlanes& planes) {
        for (unsigned k = 0; k < Channels; ++k) {
            Planes[k] = planes.Plane[k];
        }
    }
    std::uint64_t Pixels() const {
        std::size_t shortest = Planes[0].size();
        for (const auto& plane : Planes) {
            shortest = std::min(shortest, plane.size());
        }
        return shortest / Bytes;
    }
    TSampleType<Bytes> Read(std::size_t pixel, unsigned channel) const {
        return LoadSample<Bytes>(Planes[channel], pixel * Bytes);
    }
};

// A target row of Channels samples of Bytes each.
template <unsigned Bytes, unsigned Channels>
struct TTargetRow {
    using Sample = TSampleType<Bytes>;
    static constexpr unsigned kChannels = Channels;
    static constexpr std::size_t kPixelBytes = std::size_t{Bytes} * Channels;
    std::span<std::uint8_t> Data;

    std::uint64_t Pixels() const { return Data.size() / kPixelBytes; }
    void Write(std::size_t pixel, unsigned channel, TSampleType<Bytes> value) const {
        const std::size_t at = pixel * kPixelBytes + std::size_t{channel} * Bytes;
        if constexpr (Bytes == 1) {
            Data[at] = value;
        } else {
            StoreWord(Data, at, value);
        }
    }
};

// Packed rows hold samples of 1 to 16 bits as one bit stream, most
// significant bit first; a sample may straddle bytes when its width does not
// divide 8. Both helpers touch only the bytes the sample occupies.
inline std::uint32_t ReadBits(std::span<const std::uint8_t> row, std::uint64_t bitPos, unsigned bits) {
    std::size_t at = static_cast<std::size_t>(bitPos >> 3);
    const unsigned end = static_cast<unsigned>(bitPos & 7) + bits;
    std::uint32_t window = row[at];
    unsigned have = 8;
    while (have < end) {
        window = (window << 8) | row[++at];
        have += 8;
    }
    return (window >> (have - end)) & ((1u << bits) - 1);
}

inline void WriteBits(std::span<std::uint8_t> row, std::uint64_t bitPos, unsigned bits, std::uint32_t value) {
    std::size_t at = static_cast<std::size_t>(bitPos >> 3);
    unsigned room = 8 - static_cast<unsigned>(bitPos & 7);
    unsigned left = bits;
    while (left > 0) {
        const unsigned take = std::min(room, left);
        const unsigned shift = room - take;
        const unsigned field = ((1u << take) - 1) << shift;
        const unsigned part = ((value >> (left - take)) << shift) & field;
        row[at] = static_cast<std::uint8_t>((row[at] & ~field) | part);
        left -= take;
        room = 8;
        ++at;
    }
}

}  // namespace rowwalk
}  // namespace velmora
