// Rows of one sample per pixel: palette indices and grey levels, packed at
// 1 to 15 bits or stored as bytes and 16-bit words. These converters read
// only the first source span.

#include <cstring>

#include "color/ColorManager.h"

namespace velmora {

using namespace rowwalk;

namespace {

// Largest value that many bits can hold, used as full scale when depths change: 4 bits give 15. A
// depth of 0 would give 0, which must not become the divisor in the scaling below.
std::uint16_t MaxSample(unsigned bits) { return static_cast<std::uint16_t>((1u << bits) - 1); }

}  // namespace

// Changes the depth of packed samples. Here i is the target column and j counts the source pixels
// used so far, so under a partial mask the source row holds just the selected pixels, side by
// side.
void TColorManager::TranslatePacked(const TSourcePlanes& source, std::span<std::uint8_t> target, std::uint32_t count,
                                    std::uint8_t mask) {
    const unsigned s = SourceSampleBits();
    const unsigned t = TargetSampleBits();
    const std::span<const std::uint8_t> row = source.Plane[0];
    const std::size_t visited = FitRow(RowConverterName(), count, mask, PixelsIn(target, t), PixelsIn(row, s));
    // With equal depths and no column skipped the rows match bit for bit, so bytes are copied: 5
    // pixels of 4 bits take (20 + 7) / 8 = 3 bytes. A partial mask must place pixels singly and
    // goes through the loop.
    if (s == t && mask == kEveryPixel) {
        // Whole bytes, including the spare bits after the last pixel.
        const std::size_t bytes = (std::uint64_t{s} * visited + 7) / 8;
        // An empty span may have a null data pointer, which memmove must not be given even for
        // zero bytes.
        if (bytes > 0) {
            std::memmove(target.data(), row.data(), bytes);
        }
        return;
    }
    const std::uint16_t sourceMax = MaxSample(s);
    const std::uint16_t targetMax = MaxSample(t);
    ForEachSelected(visited, mask, [&](std::size_t i, std::size_t j) {
        const auto value = static_cast<std::uint16_t>(ReadBits(row, std::uint64_t{j} * s, s));
        // Full scale maps to full scale: from 4 to 8 bits, 9 becomes 9 * 255 / 15 = 153. Bit
        // offsets are widened to 64 bits before multiplying so that they can't wrap.
        WriteBits(target, std::uint64_t{i} * t, t, MulDivWord(value, targetMax, sourceMax));
    });
}

void TColorManager::TranslateGrayWide(const TSourcePlanes& source, std::span<std::uint8_t> target,
                                      std::uint32_t count, std::uint8_t mask) {
    // Grey without gamma: the alpha choice of the sample functions is the plain one.
    sample::WithSampleFunctions(
        SourceSampleBits(), TargetSampleBits(), false, SourceFlags.Has(ConvertOption::ByteSwap), GammaTable(),
        [&](auto, auto plain) {
            using Plain = decltype(plain);
            constexpr unsigned sourceBytes = sizeof(typename Plain::In);
            const TTargetRow<sizeof(typename Plain::Out), 1> out{target};
            // withAlpha is a template argument, so the source step is settled once per row. The
            // fit is computed inside because the number of source pixels depends on that step.
            Branch(SourceFlags.Has(ConvertOption::WithAlpha), [&](auto withAlpha) {
                // The alpha sample is stepped over and lost.
                const TInterleavedSource<sourceBytes, withAlpha ? 2 : 1> in(source);
                const std::size_t visited = FitRow(RowConverterName(), count, mask, out.Pixels(), in.Pixels());
                ForEachSelected(visited, mask,
                                [&](std::size_t i, std::size_t j) { out.Write(i, 0, plain(in.Read(j, 0))); });
            });
        });
}

void TColorManager::TranslateWordIndex(const TSourcePlanes& source, std::span<std::uint8_t> target,
                                       std::uint32_t count, std::uint8_t mask) {
    const TInterleavedSource<2, 1> in(source);
    const TTargetRow<2, 1> out{target};
    const std::size_t visited = FitRow(RowConverterName(), count, mask, out.Pixels(), in.Pixels());
    // Indices move unscaled. Swapping is tested first because the block copy below would keep the
    // source's byte order.
    if (SourceFlags.Has(ConvertOption::ByteSwap)) {
        ForEachSelected(visited, mask, [&](std::size_t i, std::size_t j) { out.Write(i, 0, SwapWord(in.Read(j, 0))); });
    } else if (mask == kEveryPixel) {
        if (visited > 0) {
            std::memmove(target.data(), in.Data.data(), 2 * visited);
        }
    } else {
        ForEachSelected(visited, mask, [&](std::size_t i, std::size_t j) { out.Write(i, 0, in.Read(j, 0)); });
    }
}

void TColorManager::TranslateWordToPacked(const TSourcePlanes& source, std::span<std::uint8_t> target,
                                          std::uint32_t count, std::uint8_t mask) {
    const unsigned t = TargetSampleBits();
    const std::uint16_t targetMax = MaxSample(t);
    const TInterleavedSource<2, 1> in(source);
    const std::size_t visited = FitRow(RowConverterName(), count, mask, PixelsIn(target, t), in.Pixels());
    Branch(SourceFlags.Has(ConvertOption::ByteSwap), [&](auto swap) {
        ForEachSelected(visited, mask, [&](std::size_t i, std::size_t j) {
            // The swap must precede the scaling, which needs the numeric value: for a 4-bit
            // target, 34952 becomes 34952 * 15 / 65535 = 8.
            const std::uint16_t value = swap ? SwapWord(in.Read(j, 0)) : in.Read(j, 0);
            WriteBits(target, std::uint64_t{i} * t, t, MulDivWord(value, targetMax, 65535));
        });
    });
}

void TColorManager::TranslatePackedToWord(const TSourcePlanes& source, std::span<std::uint8_t> target,
                                          std::uint32_t count, std::uint8_t mask) {
    const unsigned s = SourceSampleBits();
    const std::uint16_t sourceMax = MaxSample(s);
    const std::span<const std::uint8_t> row = source.Plane[0];
    const TTargetRow<2, 1> out{target};
    const std::size_t visited = FitRow(RowConverterName(), count, mask, out.Pixels(), PixelsIn(row, s));
    ForEachSelected(visited, mask, [&](std::size_t i, std::size_t j) {
        const auto value = static_cast<std::uint16_t>(ReadBits(row, std::uint64_t{j} * s, s));
        // A 4-bit 9 becomes 9 * 65535 / 15 = 39321, and 15 reaches 65535.
        out.Write(i, 0, MulDivWord(value, 65535, sourceMax));
    });
}

}  // namespace velmora
