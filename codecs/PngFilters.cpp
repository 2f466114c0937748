#include "codecs/PngFilters.h"

#include <array>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VELMORA_PAETH_SSE41 1
#endif

namespace velmora::png {

namespace {

// The Paeth predictor: whichever of a, b, c is nearest to a + b - c, ties
// going to a, then b. Written without branches: on photographs the choice is
// unpredictable and mispredictions would dominate the un-filtering.
inline std::uint8_t Paeth(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    const int bOrC = pb <= pc ? b : c;
    const bool takeA = (pa <= pb) & (pa <= pc);
    return static_cast<std::uint8_t>(takeA ? a : bOrC);
}

// Adds predict(a, b, c) to every byte, a being the reconstructed byte one
// pixel to the left, b the byte above and c the one above a (0 off the row).
// The left and upper-left bytes of each channel stay in registers: a row
// holds whole pixels, so the distance is a compile-time stride.
template <std::size_t Distance, typename Predict>
void UnfilterAgainstLeft(std::span<std::uint8_t> row, std::span<const std::uint8_t> prior, Predict predict) {
    std::array<int, Distance> left{};
    std::array<int, Distance> upperLeft{};
    const std::size_t whole = row.size() / Distance * Distance;
    for (std::size_t i = 0; i < whole; i += Distance) {
        for (std::size_t k = 0; k < Distance; ++k) {
            const int above = prior[i + k];
            const auto value = static_cast<std::uint8_t>(row[i + k] + predict(left[k], above, upperLeft[k]));
            row[i + k] = value;
            left[k] = value;
            upperLeft[k] = above;
        }
    }
}

template <typename Predict>
void UnfilterAgainstLeft(std::span<std::uint8_t> row, std::span<const std::uint8_t> prior, std::size_t distance,
                         Predict predict) {
    switch (distance) {
        case 1: UnfilterAgainstLeft<1>(row, prior, predict); break;
        case 2: UnfilterAgainstLeft<2>(row, prior, predict); break;
        case 3: UnfilterAgainstLeft<3>(row, prior, predict); break;
        case 4: UnfilterAgainstLeft<4>(row, prior, predict); break;
        case 6: UnfilterAgainstLeft<6>(row, prior, predict); break;
        default: UnfilterAgainstLeft<8>(row, prior, predict); break;  // the only other pixel size
    }
}

#ifdef VELMORA_PAETH_SSE41
// Paeth is one chain from pixel to pixel, so its speed is the latency of a
// pixel's step. Here all bytes of a pixel take the step together in 16-bit
// lanes, and only the comparisons and two blends wait for the left pixel:
// the sums with a, b and c are formed beside them.
// A pixel of 3 or 6 bytes is gathered in a register from two loads: built
// in memory, the wider reload would stall on the narrow stores.
template <std::size_t Distance>
std::uint64_t LoadPixelBytes(std::span<const std::uint8_t> bytes, std::size_t at) {
    constexpr std::size_t head = Distance == 3 ? 2 : Distance == 6 ? 4 : Distance;
    const std::span<const std::uint8_t> pixel = bytes.subspan(at, Distance);
    std::uint64_t word = 0;
    if constexpr (head == 2) {
        std::uint16_t part;
        std::memcpy(&part, pixel.data(), head);
        word = part;
    } else if constexpr (head == 4) {
        std::uint32_t part;
        std::memcpy(&part, pixel.data(), head);
        word = part;
    } else {
        std::memcpy(&word, pixel.data(), head);
    }
    for (std::size_t k = head; k < Distance; ++k) {
        word |= std::uint64_t{pixel[k]} << (8 * k);
    }
    return word;
}

template <std::size_t Distance>
__attribute__((target("sse4.1"))) __m128i LoadPixel(std::span<const std::uint8_t> bytes, std::size_t at) {
    const auto word = static_cast<long long>(LoadPixelBytes<Distance>(bytes, at));
    return _mm_unpacklo_epi8(_mm_cvtsi64_si128(word), _mm_setzero_si128());
}

template <std::size_t Distance>
__attribute__((target("sse4.1"))) void UnfilterPaethPixels(std::span<std::uint8_t> row,
                                                          std::span<const std::uint8_t> prior) {
    const __m128i lowByte = _mm_set1_epi16(0xFF);
    __m128i a = _mm_setzero_si128();
    __m128i c = _mm_setzero_si128();
    for (std::size_t i = 0; i + Distance <= row.size(); i += Distance) {
        const __m128i b = LoadPixel<Distance>(prior, i);
        const __m128i x = LoadPixel<Distance>(row, i);
        const __m128i bMinusC = _mm_sub_epi16(b, c);
        const __m128i aMinusC = _mm_sub_epi16(a, c);
        const __m128i pa = _mm_abs_epi16(bMinusC);
        const __m128i pb = _mm_abs_epi16(aMinusC);
        const __m128i pc = _mm_abs_epi16(_mm_add_epi16(aMinusC, bMinusC));
        const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i takeC = _mm_cmpgt_epi16(pb, pc);
        const __m128i withA = _mm_and_si128(_mm_add_epi16(x, a), lowByte);
        const __m128i withB = _mm_and_si128(_mm_add_epi16(x, b), lowByte);
        const __m128i withC = _mm_and_si128(_mm_add_epi16(x, c), lowByte);
        const __m128i value = _mm_blendv_epi8(withA, _mm_blendv_epi8(withB, withC, takeC), notA);
        const auto word = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(value, value)));
        std::memcpy(row.subspan(i, Distance).data(), &word, Distance);
        a = value;
        c = b;
    }
}

// True when the pixel step above can take this row.
bool UnfilterPaethFast(std::span<std::uint8_t> row, std::span<const std::uint8_t> prior, std::size_t distance) {
    if (!__builtin_cpu_supports("sse4.1")) {
        return false;
    }
    switch (distance) {
        case 3: UnfilterPaethPixels<3>(row, prior); return true;
        case 4: UnfilterPaethPixels<4>(row, prior); return true;
        case 6: UnfilterPaethPixels<6>(row, prior); return true;
        case 8: UnfilterPaethPixels<8>(row, prior); return true;
        default: return false;  // one or two bytes: the scalar step is as short
    }
}
#endif

}  // namespace

void UnfilterRow(std::uint8_t filterType, std::span<std::uint8_t> row, std::span<const std::uint8_t> prior,
                 std::size_t distance) {
    switch (filterType) {
        case 1:
            UnfilterAgainstLeft(row, prior, distance, [](int a, int, int) { return a; });
            break;
        case 2:
            for (std::size_t i = 0; i < row.size(); ++i) {
                row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
            }
            break;
        case 3:
            UnfilterAgainstLeft(row, prior, distance, [](int a, int b, int) { return (a + b) / 2; });
            break;
        case 4:
#ifdef VELMORA_PAETH_SSE41
            if (UnfilterPaethFast(row, prior, distance)) {
                break;
            }
#endif
            UnfilterAgainstLeft(row, prior, distance, Paeth);
            break;
        default:
            break;
    }
}

}  // namespace velmora::png
