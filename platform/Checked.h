#pragma once
// Checked size arithmetic and the limits on what one image may ask for.
// Sizes are validated once, where a header is parsed; inner loops then run
// without checks.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmora {

// The largest surface a file may ask for: beyond this a load fails with a
// clear message instead of an allocation failure.
#ifdef VELMORA_FUZZ_LIMITS
// Fuzzing runs with a 2 GiB memory limit; smaller surfaces keep it on the
// paths that matter instead of on allocations.
inline constexpr std::uint64_t kMaxSurfacePixels = std::uint64_t{1} << 22;
inline constexpr std::uint64_t kMaxSurfaceBytes = std::uint64_t{64} << 20;
#else
inline constexpr std::uint64_t kMaxSurfacePixels = std::uint64_t{1} << 28;
inline constexpr std::uint64_t kMaxSurfaceBytes = std::uint64_t{2} << 30;
#endif

inline std::optional<std::uint64_t> CheckedMul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) {
        return std::nullopt;
    }
    return r;
}

inline std::optional<std::uint64_t> CheckedAdd(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) {
        return std::nullopt;
    }
    return r;
}

// Bytes of a packed row of width pixels at bitsPerPixel, rounded up to whole
// bytes. Widths come from 32-bit header fields, so this cannot overflow.
inline std::uint64_t PackedRowBytes(std::uint32_t width, std::uint32_t bitsPerPixel) {
    return (std::uint64_t{width} * bitsPerPixel + 7) / 8;
}

// Raises EInvalidGraphic "Image of %u x %u pixels is too large to load." when
// the surface passes kMaxSurfacePixels or kMaxSurfaceBytes at bitsPerPixel.
void CheckSurfaceSize(std::uint64_t width, std::uint64_t height, std::uint32_t bitsPerPixel);

}  // namespace velmora
