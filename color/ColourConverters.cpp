// Rows of three-colour pixels: RGB and BGR in either order, CMYK, CIE Lab,
// YCbCr and Photo YCC, each into red-first or blue-first targets of 8 or 16
// bits with or without an alpha sample. Every per-row choice (depths, layout,
// alpha, byte swap, gamma) becomes a template argument, so the pixel loops
// carry no per-sample decisions.

#include <type_traits>

#include "color/ColorManager.h"

namespace velmora {

using namespace rowwalk;

namespace {

// Calls use(in, out) with the typed source and target of one row: planar or
// interleaved, with or without a target alpha sample (which is stepped over).
template <unsigned InBytes, unsigned OutBytes, unsigned InChannels, typename Use>
void WithLayout(const TSourcePlanes& source, std::span<std::uint8_t> target, bool planar, bool targetAlpha, Use&& use) {
    Branch(planar, [&](auto isPlanar) {
        using Source = std::conditional_t<decltype(isPlanar)::value, TPlanarSource<InBytes, InChannels>,
                                          TInterleavedSource<InBytes, InChannels>>;
        const Source in(source);
        Branch(targetAlpha, [&](auto withAlpha) {
            use(in, TTargetRow<OutBytes, decltype(withAlpha)::value ? 4 : 3>{target});
        });
    });
}

// As WithLayout, after settling the 8/16-bit depths of both sides; any other
// depth leaves the row untouched.
template <unsigned InChannels, typename Use>
void WithRowAccess(const TColorManager& engine, const TSourcePlanes& source, std::span<std::uint8_t> target,
                   bool planar, Use&& use) {
    const unsigned s = engine.SourceSampleBits();
    const unsigned t = engine.TargetSampleBits();
    if ((s != 8 && s != 16) || (t != 8 && t != 16)) {
        return;
    }
    const bool targetAlpha = engine.TargetFlags.Has(ConvertOption::WithAlpha);
    Branch(s == 16, [&](auto wideIn) {
        Branch(t == 16, [&](auto wideOut) {
            WithLayout<decltype(wideIn)::value ? 2 : 1, decltype(wideOut)::value ? 2 : 1, InChannels>(
                source, target, planar, targetAlpha, use);
        });
    });
}

// Target positions of red, green and blue.
template <bool BlueFirst>
struct TOrder {
    static constexpr unsigned Red = BlueFirst ? 2 : 0;
    static constexpr unsigned Green = 1;
    static constexpr unsigned Blue = BlueFirst ? 0 : 2;
};

template <typename Out>
Out FromByte(std::uint8_t value) {
    if constexpr (sizeof(Out) == 1) {
        return value;
    } else {
        return WidenByte(value);
    }
}

// The pixel loop of the RGB family for one choice of layouts and sample functions.
template <bool Reverse, bool CopyAlpha, typename Source, typename Target, typename Colour, typename Alpha>
VELMORA_VECTOR_CLONES void ConvertRgbPixels(const Source in, const Target out, std::size_t visited, std::uint8_t mask,
                                            const Colour colour, const Alpha alpha) {
    constexpr unsigned first = Reverse ? 2 : 0;
    constexpr unsigned last = Reverse ? 0 : 2;
    ForEachSelected(visited, mask, [&](std::size_t i, std::size_t j) {
        out.Write(i, first, colour(in.Read(j, 0)));
        out.Write(i, 1, colour(in.Read(j, 1)));
        out.Write(i, last, colour(in.Read(j, 2)));
        if constexpr (CopyAlpha) {
            out.Write(i, 3, alpha(in.Read(j, 3)));
        }
    });
}

// RGB and BGR: the target takes the source's colour samples in the same
// order, or reversed.
template <bool Reverse>
void ConvertRgbRow(const TColorManager& engine, const TSourcePlanes& source, std::span<std::uint8_t> target,
                   std::uint32_t count, std::uint8_t mask) {
    const bool sourceAlpha = engine.SourceFlags.Has(ConvertOption::WithAlpha);
    const bool targetAlpha = engine.TargetFlags.Has(ConvertOption::WithAlpha);
    sample::WithSampleFunctions(
        engine.SourceSampleBits(), engine.TargetSampleBits(), engine.TargetFlags.Has(ConvertOption::WithGamma),
        engine.SourceFlags.Has(ConvertOption::ByteSwap), engine.GammaTable(), [&](auto colour, auto alpha) {
            using Colour = decltype(colour);
            constexpr unsigned inBytes = sizeof(typename Colour::In);
            constexpr unsigned outBytes = sizeof(typename Colour::Out);
            Branch(sourceAlpha, [&](auto withSourceAlpha) {
                constexpr bool hasSourceAlpha = decltype(withSourceAlpha)::value;
                WithLayout<inBytes, outBytes, hasSourceAlpha ? 4 : 3>(
                    source, target, source.Count > 1, targetAlpha, [&](const auto& in, const auto& out) {
                        constexpr bool copyAlpha = hasSourceAlpha && std::remove_cvref_t<decltype(out)>::kChannels == 4;
                        const std::size_t visited =
                            FitRow(engine.RowConverterName(), count, mask, out.Pixels(), in.Pixels());
                        ConvertRgbPixels<Reverse, copyAlpha>(in, out, visited, mask, colour, alpha);
                    });
            });
        });
}

// 255 x (1 - X/max) x (1 - K/max) in integer form, product term truncated.
template <unsigned InBytes, unsigned OutBytes>
TSampleType<OutBytes> InkToLight(TSampleType<InBytes> ink, TSampleType<InBytes> black) {
    if constexpr (InBytes == 1) {
        // ink + black - ink x black div 255 stays within 0..255, so nothing
        // saturates, and the division by 255 (exact for products up to
        // 255 x 255) keeps to 16-bit lanes.
        const auto product = static_cast<std::uint16_t>(ink * black);
        const auto share = static_cast<std::uint16_t>((product + 1 + (product >> 8)) >> 8);
        const auto light = static_cast<std::uint8_t>(255 + share - ink - black);
        return FromByte<TSampleType<OutBytes>>(light);
    } else {
        const auto covered = static_cast<std::uint16_t>(ink - MulDivWord(ink, black, 65535) + black);
        if constexpr (OutBytes == 1) {
            return SaturateByte(255 - MulDivWord(covered, 255, 65535));
        } else {
            return static_cast<std::uint16_t>(65535 - covered);
        }
    }
}

template <typename Access>
using TSampleOf = typename std::remove_cvref_t<Access>::Sample;

// The CMYK pixel loop for one choice of layouts.
template <bool BlueFirst, typename Source, typename Target>
VELMORA_VECTOR_CLONES void ConvertCmykPixels(const Source in, const Target out, std::size_t visited,
                                             std::uint8_t mask) {
    constexpr unsigned inBytes = sizeof(TSampleOf<Source>);
    constexpr unsigned outBytes = sizeof(TSampleOf<Target>);
    using Order = TOrder<BlueFirst>;
    ForEachSelected(visited, mask, [&](std::size_t i, std::size_t j) {
        const auto black = in.Read(j, 3);
        out.Write(i, Order::Red, InkToLight<inBytes, outBytes>(in.Read(j, 0), black));
        out.Write(i, Order::Green, InkToLight<inBytes, outBytes>(in.Read(j, 1), black));
        out.Write(i, Order::Blue, InkToLight<inBytes, outBytes>(in.Read(j, 2), black));
    });
}

template <bool BlueFirst>
void ConvertCmykRow(const TColorManager& engine, const TSourcePlanes& source, std::span<std::uint8_t> target,
                    std::uint32_t count, std::uint8_t mask) {
    // Planar only with exactly one plane per ink.
    WithRowAccess<4>(engine, source, target, source.Count == 4, [&](const auto& in, const auto& out) {
        const std::size_t visited = FitRow(engine.RowConverterName(), count, mask, out.Pixels(), in.Pixels());
        ConvertCmykPixels<BlueFirst>(in, out, visited, mask);
    });
}

// How the stored Lab samples of one row read as L* (0..100) and a*, b*.
// 16-bit samples are read on the 8-bit scale: L* as value / 257, chroma as
// an 8.8 fixed-point value (signed, or biased by 0x8000).
struct TLabReading {
    double LightUnit;
    double LightScale;
    unsigned ChromaFlip;
    int ChromaHalf;
    double ChromaUnit;

    TLabReading(bool wide, bool fullRangeLightness, bool biasedChroma)
        : LightUnit(wide ? 257.0 : 1.0),
          LightScale(fullRangeLightness ? 2.55 : 1.0),
          ChromaFlip(biasedChroma ? 0u : (wide ? 0x8000u : 0x80u)),
          ChromaHalf(wide ? 0x8000 : 0x80),
          ChromaUnit(wide ? 256.0 : 1.0) {}

    double Lightness(unsigned value) const { return value / LightUnit / LightScale; }
    // Flipping the top bit turns a signed sample into a biased one.
    double Chroma(unsigned value) const { return (static_cast<int>(value ^ ChromaFlip) - ChromaHalf) / ChromaUnit; }
};

struct TRgbBytes {
    std::uint8_t Red;
    std::uint8_t Green;
    std::uint8_t Blue;
};

// CIE Lab through XYZ (white 1, 1, 1) to linear RGB.
TRgbBytes LabToRgb(double lightness, double a, double b) {
    const double fy = (lightness + 16.0) / 116.0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    if (lightness < 7.9996) {
        y = lightness / 903.3;
        x = y + a / 3893.5;
        z = y - b / 1557.4;
    } else {
        const double fx = fy + a / 500.0;
        const double fz = fy - b / 200.0;
        x = fx * fx * fx;
        y = fy * fy * fy;
        z = fz * fz * fz;
    }
    const double red = 2.998 * x - 1.458 * y - 0.541 * z;
    const double green = -0.952 * x + 1.893 * y + 0.059 * z;
    const double blue = 0.099 * x - 0.198 * y + 1.099 * z;
    return {SaturateRound(255.0 * red), SaturateRound(255.0 * green), SaturateRound(255.0 * blue)};
}

template <typename Out>
void WriteRgb(const Out& out, std::size_t pixel, TRgbBytes rgb, auto order) {
    using Sample = TSampleOf<Out>;
    using Order = decltype(order);
    out.Write(pixel, Order::Red, FromByte<Sample>(rgb.Red));
    out.Write(pixel, Order::Green, FromByte<Sample>(rgb.Green));
    out.Write(pixel, Order::Blue, FromByte<Sample>(rgb.Blue));
}

template <bool BlueFirst>
void ConvertLabRow(const TColorManager& engine, const TSourcePlanes& source, std::span<std::uint8_t> target,
                   std::uint32_t count, std::uint8_t mask) {
    const TLabReading reading(engine.SourceSampleBits() == 16,
                              engine.SourceFlags.Has(ConvertOption::FullRangeLightness),
                              engine.SourceFlags.Has(ConvertOption::BiasedChroma));
    WithRowAccess<3>(engine, source, target, source.Count > 1, [&](const auto& in, const auto& out) {
        const std::size_t visited = FitRow(engine.RowConverterName(), count, mask, out.Pixels(), in.Pixels());
        ForEachSelected(visited, mask, [&](std::size_t i, std::size_t j) {
            const TRgbBytes rgb = LabToRgb(reading.Lightness(in.Read(j, 0)), reading.Chroma(in.Read(j, 1)),
                                           reading.Chroma(in.Read(j, 2)));
            WriteRgb(out, i, rgb, TOrder<BlueFirst>{});
        });
    });
}

std::uint8_t ReduceToByte(std::uint8_t value) { return value; }
std::uint8_t ReduceToByte(std::uint16_t value) { return ScaleWord(value); }

// The four chroma tables, 256 entries each.
struct TChromaTables {
    const std::int32_t* RedFromCr;
    const std::int32_t* BlueFromCb;
    const std::int32_t* GreenFromCr;
    const std::int32_t* GreenFromCb;
};

template <bool BlueFirst, typename Source, typename Target>
VELMORA_VECTOR_CLONES void ConvertLumaChromaPixels(const Source in, const Target out, std::size_t visited,
                                                   std::uint8_t mask, const TChromaTables tables) {
    ForEachSelected(visited, mask, [&](std::size_t i, std::size_t j) {
        const std::int32_t luma = ReduceToByte(in.Read(j, 0));
        const std::uint8_t cb = ReduceToByte(in.Read(j, 1));
        const std::uint8_t cr = ReduceToByte(in.Read(j, 2));
        const TRgbBytes rgb{SaturateByte(luma + tables.RedFromCr[cr]),
                            SaturateByte(luma + tables.GreenFromCb[cb] + tables.GreenFromCr[cr]),
                            SaturateByte(luma + tables.BlueFromCb[cb])};
        WriteRgb(out, i, rgb, TOrder<BlueFirst>{});
    });
}

// YCbCr and Photo YCC differ only in the chroma tables built at selection.
// 16-bit samples are reduced to bytes first, so a 16-bit target gets the
// 8-bit result widened.
template <bool BlueFirst>
void ConvertLumaChromaRow(const TColorManager& engine, const TSourcePlanes& source, std::span<std::uint8_t> target,
                          std::uint32_t count, std::uint8_t mask) {
    const std::span<const std::int32_t> redFromCr = engine.RedFromCr();
    const std::span<const std::int32_t> blueFromCb = engine.BlueFromCb();
    const std::span<const std::int32_t> greenFromCr = engine.GreenFromCr();
    const std::span<const std::int32_t> greenFromCb = engine.GreenFromCb();
    if (redFromCr.size() < 256 || blueFromCb.size() < 256 || greenFromCr.size() < 256 || greenFromCb.size() < 256) {
        return;  // the selection that chose this converter builds them
    }
    const TChromaTables tables{redFromCr.data(), blueFromCb.data(), greenFromCr.data(), greenFromCb.data()};
    WithRowAccess<3>(engine, source, target, source.Count > 1, [&](const auto& in, const auto& out) {
        const std::size_t visited = FitRow(engine.RowConverterName(), count, mask, out.Pixels(), in.Pixels());
        ConvertLumaChromaPixels<BlueFirst>(in, out, visited, mask, tables);
    });
}

}  // namespace

void TColorManager::TranslateRgbToRgb(const TSourcePlanes& s, std::span<std::uint8_t> t, std::uint32_t c, std::uint8_t m) {
    ConvertRgbRow<false>(*this, s, t, c, m);
}
void TColorManager::TranslateRgbToBgr(const TSourcePlanes& s, std::span<std::uint8_t> t, std::uint32_t c, std::uint8_t m) {
    ConvertRgbRow<true>(*this, s, t, c, m);
}
void TColorManager::TranslateBgrToRgb(const TSourcePlanes& s, std::span<std::uint8_t> t, std::uint32_t c, std::uint8_t m) {
    ConvertRgbRow<true>(*this, s, t, c, m);
}
void TColorManager::TranslateBgrToBgr(const TSourcePlanes& s, std::span<std::uint8_t> t, std::uint32_t c, std::uint8_t m) {
    ConvertRgbRow<false>(*this, s, t, c, m);
}
void TColorManager::TranslateCmykToRgb(const TSourcePlanes& s, std::span<std::uint8_t> t, std::uint32_t c, std::uint8_t m) {
    ConvertCmykRow<false>(*this, s, t, c, m);
}
void TColorManager::TranslateCmykToBgr(const TSourcePlanes& s, std::span<std::uint8_t> t, std::uint32_t c, std::uint8_t m) {
    ConvertCmykRow<true>(*this, s, t, c, m);
}
void TColorManager::TranslateLabToRgb(const TSourcePlanes& s, std::span<std::uint8_t> t, std::uint32_t c, std::uint8_t m) {
    ConvertLabRow<false>(*this, s, t, c, m);
}
void TColorManager::TranslateLabToBgr(const TSourcePlanes& s, std::span<std::uint8_t> t, std::uint32_t c, std::uint8_t m) {
    ConvertLabRow<true>(*this, s, t, c, m);
}
void TColorManager::TranslateYCbCrToRgb(const TSourcePlanes& s, std::span<std::uint8_t> t, std::uint32_t c, std::uint8_t m) {
    ConvertLumaChromaRow<false>(*this, s, t, c, m);
}
void TColorManager::TranslateYCbCrToBgr(const TSourcePlanes& s, std::span<std::uint8_t> t, std::uint32_t c, std::uint8_t m) {
    ConvertLumaChromaRow<true>(*this, s, t, c, m);
}
void TColorManager::TranslatePhotoYccToRgb(const TSourcePlanes& s, std::span<std::uint8_t> t, std::uint32_t c,
                                           std::uint8_t m) {
    ConvertLumaChromaRow<false>(*this, s, t, c, m);
}
void TColorManager::TranslatePhotoYccToBgr(const TSourcePlanes& s, std::span<std::uint8_t> t, std::uint32_t c,
                                           std::uint8_t m) {
    ConvertLumaChromaRow<true>(*this, s, t, c, m);
}

}  // namespace velmora
