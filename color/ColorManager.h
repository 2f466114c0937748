#pragma once
// The colour-conversion engine every reader owns: it turns rows of decoded
// samples of any supported colour model, depth and layout into surface rows,
// and builds the surface palettes. A reader configures both sides, asks
// PixelFormatFor for the surface format and then calls TranslateRow once per
// row; the row converter is chosen once per configuration.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "color/ColorTypes.h"
#include "color/RowWalk.h"
#include "color/SampleArithmetic.h"
#include "platform/Dib.h"

namespace velmora {

namespace colormsg {
inline constexpr const char* InvalidBitDepth = "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.";
inline constexpr const char* InvalidSampleCount = "Sample count per pixel does not correspond to the given color scheme.";
inline constexpr const char* IndexedMismatch =
    "Conversion between indexed and non-indexed pixel formats is not supported.";
inline constexpr const char* NoConverter = "Color conversion failed. Could not find a proper method.";
inline constexpr const char* InvalidSubsampling = "Subsampling value is invalid. Allowed are 1, 2 and 4.";
inline constexpr const char* VerticalSubsampling = "Vertical subsampling value must be <= horizontal subsampling value.";
}  // namespace colormsg

class TColorManager {
public:
    TColorManager();

    // Each setter validates first, then stores and marks the configuration
    // changed only when the value differs.
    void SetSourceSampleBits(std::uint8_t bits);
    void SetTargetSampleBits(std::uint8_t bits);
    void SetSourceColorModel(ColorModel model);
    void SetTargetColorModel(ColorModel model);
    void SetSourceSampleCount(std::uint8_t count);
    void SetTargetSampleCount(std::uint8_t count);

    std::uint8_t SourceSampleBits() const { return sourceSampleBits_; }
    std::uint8_t TargetSampleBits() const { return targetSampleBits_; }
    std::uint8_t SourceSampleCount() const { return sourceSampleCount_; }
    std::uint8_t TargetSampleCount() const { return targetSampleCount_; }
    ColorModel SourceColorModel() const { return sourceColorModel_; }
    ColorModel TargetColorModel() const { return targetColorModel_; }
    bool NeedsSetup() const { return needsSetup_; }
    float ImageGamma() const { return imageGamma_; }
    float ScreenGamma() const { return screenGamma_; }
    const TGammaTable& GammaTable() const { return gammaTable_; }
    const std::array<float, 3>& LumaWeights() const { return lumaWeights_; }
    std::uint8_t ChromaStepX() const { return chromaStepX_; }
    std::uint8_t ChromaStepY() const { return chromaStepY_; }
    // Chroma tables: empty until a selection for a YCbCr or Photo YCC source.
    std::span<const std::int32_t> RedFromCr() const { return redFromCr_; }
    std::span<const std::int32_t> BlueFromCb() const { return blueFromCb_; }
    std::span<const std::int32_t> GreenFromCr() const { return greenFromCr_; }
    std::span<const std::int32_t> GreenFromCb() const { return greenFromCb_; }

    // Read and written directly by readers; no change marking. WithAlpha is
    // recomputed from the colour models at every selection.
    TConvertOptions SourceFlags;
    TConvertOptions TargetFlags;

    // Chooses the row converter for the current configuration. Raises the
    // indexed mismatch error (and then stays unconfigured, so every later row
    // raises it again until a setter changes something).
    void SelectConverter();
    // Name of the chosen converter, empty when there is none.
    std::string_view RowConverterName() const;

    // Converts one row. One source span means interleaved samples, several
    // mean one plane per sample. Count target pixels are visited; Mask
    // selects which of them take the next source pixel (bit 7 = pixel 0).
    // The row ends early where a span ends; nothing outside them is touched.
    void TranslateRow(std::initializer_list<std::span<const std::uint8_t>> source, std::span<std::uint8_t> target,
                      std::uint32_t count, std::uint8_t mask = 0xFF);
    void TranslateRow(std::span<const std::span<const std::uint8_t>> source, std::span<std::uint8_t> target,
                      std::uint32_t count, std::uint8_t mask = 0xFF);

    TPixelFormat PixelFormatFor(ConversionSide side) const;

    // Stores both gammas (non-positive values fall back to 1.0 and 2.2) and
    // rebuilds the gamma table from the bit depths current now.
    void ConfigureGamma(float imageGamma, float screenGamma);
    // Stores the given luma weights (red, green, blue; missing ones keep their
    // values), then validates and stores the chroma subsampling steps.
    void ConfigureYCbCr(std::span<const float> weights, std::uint8_t chromaStepX, std::uint8_t chromaStepY);
    void ConfigureYCbCr(std::initializer_list<float> weights, std::uint8_t chromaStepX, std::uint8_t chromaStepY) {
        ConfigureYCbCr(std::span<const float>(weights.begin(), weights.size()), chromaStepX, chromaStepY);
    }

    // A palette from a colour map stored in the given layout; count is cut to
    // 256 and to what the data spans hold, then re-spread to the target
    // index depth.
    HPALETTE BuildColorPalette(std::initializer_list<std::span<const std::uint8_t>> data, PaletteLayout layout,
                               std::uint32_t count, bool reverseEntryOrder) const;
    HPALETTE BuildColorPalette(std::span<const std::span<const std::uint8_t>> data, PaletteLayout layout,
                               std::uint32_t count, bool reverseEntryOrder) const;
    // A grey ramp fitting the target depth.
    HPALETTE BuildGrayPalette(bool minIsWhite) const;

private:
    using TRowConverter = void (TColorManager::*)(const TSourcePlanes&, std::span<std::uint8_t>, std::uint32_t,
                                                  std::uint8_t);
    struct TConverterEntry {
        std::string_view Name;
        TRowConverter Convert;
    };
    enum class ConverterId : std::uint8_t;
    static const TConverterEntry& Converter(ConverterId id);

    void TranslatePlanes(const TSourcePlanes& source, std::span<std::uint8_t> target, std::uint32_t count,
                         std::uint8_t mask);
    void BuildChromaTables();

    // Grey and indexed rows.
    void TranslatePacked(const TSourcePlanes&, std::span<std::uint8_t>, std::uint32_t, std::uint8_t);
    void TranslateGrayWide(const TSourcePlanes&, std::span<std::uint8_t>, std::uint32_t, std::uint8_t);
    void TranslateWordIndex(const TSourcePlanes&, std::span<std::uint8_t>, std::uint32_t, std::uint8_t);
    void TranslateWordToPacked(const TSourcePlanes&, std::span<std::uint8_t>, std::uint32_t, std::uint8_t);
    void TranslatePackedToWord(const TSourcePlanes&, std::span<std::uint8_t>, std::uint32_t, std::uint8_t);
    // Three-colour rows.
    void TranslateRgbToRgb(const TSourcePlanes&, std::span<std::uint8_t>, std::uint32_t, std::uint8_t);
    void TranslateRgbToBgr(const TSourcePlanes&, std::span<std::uint8_t>, std::uint32_t, std::uint8_t);
    void TranslateBgrToRgb(const TSourcePlanes&, std::span<std::uint8_t>, std::uint32_t, std::uint8_t);
    void TranslateBgrToBgr(const TSourcePlanes&, std::span<std::uint8_t>, std::uint32_t, std::uint8_t);
    void TranslateCmykToRgb(const TSourcePlanes&, std::span<std::uint8_t>, std::uint32_t, std::uint8_t);
    void TranslateCmykToBgr(const TSourcePlanes&, std::span<std::uint8_t>, std::uint32_t, std::uint8_t);
    void TranslateLabToRgb(const TSourcePlanes&, std::span<std::uint8_t>, std::uint32_t, std::uint8_t);
    void TranslateLabToBgr(const TSourcePlanes&, std::span<std::uint8_t>, std::uint32_t, std::uint8_t);
    void TranslateYCbCrToRgb(const TSourcePlanes&, std::span<std::uint8_t>, std::uint32_t, std::uint8_t);
    void TranslateYCbCrToBgr(const TSourcePlanes&, std::span<std::uint8_t>, std::uint32_t, std::uint8_t);
    void TranslatePhotoYccToRgb(const TSourcePlanes&, std::span<std::uint8_t>, std::uint32_t, std::uint8_t);
    void TranslatePhotoYccToBgr(const TSourcePlanes&, std::span<std::uint8_t>, std::uint32_t, std::uint8_t);

    bool needsSetup_ = true;
    std::uint8_t sourceSampleBits_ = 8;
    std::uint8_t targetSampleBits_ = 8;
    std::uint8_t sourceSampleCount_ = 3;
    std::uint8_t targetSampleCount_ = 3;
    float imageGamma_ = 1.0f;
    float screenGamma_ = 2.2f;
    TGammaTable gammaTable_{};
    std::array<float, 3> lumaWeights_{0.299f, 0.587f, 0.114f};
    std::uint8_t chromaStepX_ = 1;
    std::uint8_t chromaStepY_ = 1;
    std::vector<std::int32_t> redFromCr_;
    std::vector<std::int32_t> blueFromCb_;
    std::vector<std::int32_t> greenFromCr_;
    std::vector<std::int32_t> greenFromCb_;
    ColorModel sourceColorModel_ = ColorModel::Rgb;
    ColorModel targetColorModel_ = ColorModel::Bgr;
    const TConverterEntry* rowConverter_ = nullptr;
};

}  // namespace velmora
