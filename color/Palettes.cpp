// Surface palettes: a file's colour map in one of eight layouts, re-spread to
// the target index depth so that it matches the indices TranslateRow writes,
// and grey ramps. Colour maps come from files, so the entry count is cut to
// what the data spans really hold.

#include <algorithm>

#include "color/ColorManager.h"

namespace velmora {

using namespace rowwalk;

namespace {

using TPaletteRecord = std::array<TPaletteEntry, kMaxPaletteEntries>;

struct TLayoutShape {
    bool Known;
    unsigned SampleBytes;
    bool FourSamples;  // interleaved entries carry an ignored fourth sample
    bool Planar;
};

TLayoutShape ShapeOf(PaletteLayout layout) {
    switch (layout) {
        case PaletteLayout::Interleaved3x8: return {true, 1, false, false};
        case PaletteLayout::Interleaved4x8: return {true, 1, true, false};
        case PaletteLayout::Planar3x8:
        case PaletteLayout::Planar4x8: return {true, 1, false, true};
        case PaletteLayout::Interleaved3x16: return {true, 2, false, false};
        case PaletteLayout::Interleaved4x16: return {true, 2, true, false};
        case PaletteLayout::Planar3x16:
        case PaletteLayout::Planar4x16: return {true, 2, false, true};
    }
    return {false, 1, false, false};
}

// Fills the record from readEntry (entries 0 .. available - 1 exist) and
// re-spreads it to the target index depth; answers the entry count.
template <typename ReadEntry>
std::size_t FillPalette(TPaletteRecord& record, std::uint64_t available, std::uint32_t count, unsigned sourceBits,
                        unsigned targetBits, ReadEntry&& readEntry) {
    const std::uint64_t entries = std::min<std::uint64_t>(count, available);
    std::size_t used = static_cast<std::size_t>(std::min<std::uint64_t>(entries, kMaxPaletteEntries));
    for (std::size_t k = 0; k < used; ++k) {
        record[k] = readEntry(k);
    }
    const auto sourceMax = static_cast<std::uint16_t>((1u << sourceBits) - 1);
    const auto targetMax = static_cast<std::uint16_t>((1u << targetBits) - 1);
    if (targetBits > 8 || sourceMax == targetMax) {
        return used;
    }
    if (sourceBits > 8) {
        // The entries a wide index lands on lie beyond the record: take them
        // from the colour map itself, black where the map ends.
        for (std::uint16_t i = 0; i <= targetMax; ++i) {
            const std::uint16_t from = MulDivWord(i, sourceMax, targetMax);
            record[i] = from < entries ? readEntry(from) : TPaletteEntry{};
        }
    } else if (sourceMax < targetMax) {
        // Growing: walk down so every entry is read before it is overwritten.
        for (int i = targetMax; i >= 0; --i) {
            record[i] = record[MulDivWord(static_cast<std::uint16_t>(i), sourceMax, targetMax)];
        }
    } else {
        for (std::uint16_t i = 0; i <= targetMax; ++i) {
            record[i] = record[MulDivWord(i, sourceMax, targetMax)];
        }
    }
    return std::size_t{targetMax} + 1;
}

}  // namespace

HPALETTE TColorManager::BuildColorPalette(std::initializer_list<std::span<const std::uint8_t>> data,
                                          PaletteLayout layout, std::uint32_t count, bool reverseEntryOrder) const {
    return BuildColorPalette(std::span<const std::span<const std::uint8_t>>(data.begin(), data.size()), layout, count,
                             reverseEntryOrder);
}

HPALETTE TColorManager::BuildColorPalette(std::span<const std::span<const std::uint8_t>> data, PaletteLayout layout,
                                          std::uint32_t count, bool reverseEntryOrder) const {
    TPaletteRecord record{};
    std::size_t used = 0;
    const TLayoutShape shape = ShapeOf(layout);
    if (!shape.Known) {
        // An unknown layout fills nothing: black entries.
        used = FillPalette(record, count, count, SourceSampleBits(), TargetSampleBits(),
                           [](std::size_t) { return TPaletteEntry{}; });
        return CreatePalette(std::span(record.data(), used));
    }
    const TSourcePlanes planes = TSourcePlanes::From(data);
    // Byte maps list red first unless reversed; 16-bit interleaved maps the other way round.
    const bool redFirst = shape.Planar || ((shape.SampleBytes == 1) != reverseEntryOrder);
    sample::WithSampleFunctions(
        8 * shape.SampleBytes, 8, TargetFlags.Has(ConvertOption::WithGamma), SourceFlags.Has(ConvertOption::ByteSwap),
        GammaTable(), [&](auto colour, auto) {
            constexpr unsigned bytes = sizeof(typename decltype(colour)::In);
            const auto fill = [&](const auto& in) {
                used = FillPalette(record, in.Pixels(), count, SourceSampleBits(), TargetSampleBits(),
                                   [&](std::size_t k) {
                                       const std::uint8_t first = colour(in.Read(k, 0));
                                       const std::uint8_t green = colour(in.Read(k, 1));
                                       const std::uint8_t third = colour(in.Read(k, 2));
                                       return redFirst ? TPaletteEntry{first, green, third, 0}
                                                       : TPaletteEntry{third, green, first, 0};
                                   });
            };
            if (shape.Planar) {
                fill(TPlanarSource<bytes, 3>(planes));
            } else if (shape.FourSamples) {
                fill(TInterleavedSource<bytes, 4>(planes));
            } else {
                fill(TInterleavedSource<bytes, 3>(planes));
            }
        });
    return CreatePalette(std::span(record.data(), used));
}

HPALETTE TColorManager::BuildGrayPalette(bool minIsWhite) const {
    TPaletteRecord record{};
    const unsigned bits = std::min(unsigned{TargetSampleBits()} * TargetSampleCount(), 8u);
    const unsigned last = (1u << bits) - 1;
    const unsigned step = 255 / last;
    const bool gamma = TargetFlags.Has(ConvertOption::WithGamma);
    for (unsigned i = 0; i <= last; ++i) {
        const auto linear = static_cast<std::uint8_t>(i * step);
        const std::uint8_t level = gamma ? GammaTable()[linear] : linear;
        record[minIsWhite ? last - i : i] = TPaletteEntry{level, level, level, 0};
    }
    return CreatePalette(std::span(record.data(), last + 1));
}

}  // namespace velmora
