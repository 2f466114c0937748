/*
 * Keeps the settings of a row conversion and picks the member function that carries it out.
 * Setters store values and mark setup as pending; the next row then runs the selection, which
 * keeps a pointer into a static converter table, and later rows go straight through that pointer.
 * The gamma and YCbCr calls do not mark setup as pending. Set the bit depths before configuring
 * gamma, because its table is computed at once from them, and set the luma weights before the
 * selection, because the chroma tables are computed there.
 */
#include "color/ColorManager.h"

#include <algorithm>
#include <cmath>

#include "platform/Exceptions.h"

namespace velmora {

// Each value indexes the table in Converter, so a new one must go in at the same position in both.
// None is never looked up: SelectConverter leaves rowConverter_ null for it, and so the null
// function of entry 0 is not called.
enum class TColorManager::ConverterId : std::uint8_t {
    None,
    Packed,
    GrayWide,
    WordIndex,
    WordToPacked,
    PackedToWord,
    RgbToRgb,
    RgbToBgr,
    BgrToRgb,
    BgrToBgr,
    CmykToRgb,
    CmykToBgr,
    LabToRgb,
    LabToBgr,
    YCbCrToRgb,
    YCbCrToBgr,
    PhotoYccToRgb,
    PhotoYccToBgr,
};

// The table is static, so the entry address that SelectConverter stores stays valid between rows.
const TColorManager::TConverterEntry& TColorManager::Converter(ConverterId id) {
    // In ConverterId order.
    static const TConverterEntry table[] = {
        {"", nullptr},
        {"TranslatePacked", &TColorManager::TranslatePacked},
        {"TranslateGrayWide", &TColorManager::TranslateGrayWide},
        {"TranslateWordIndex", &TColorManager::TranslateWordIndex},
        {"TranslateWordToPacked", &TColorManager::TranslateWordToPacked},
        {"TranslatePackedToWord", &TColorManager::TranslatePackedToWord},
        {"TranslateRgbToRgb", &TColorManager::TranslateRgbToRgb},
        {"TranslateRgbToBgr", &TColorManager::TranslateRgbToBgr},
        {"TranslateBgrToRgb", &TColorManager::TranslateBgrToRgb},
        {"TranslateBgrToBgr", &TColorManager::TranslateBgrToBgr},
        {"TranslateCmykToRgb", &TColorManager::TranslateCmykToRgb},
        {"TranslateCmykToBgr", &TColorManager::TranslateCmykToBgr},
        {"TranslateLabToRgb", &TColorManager::TranslateLabToRgb},
        {"TranslateLabToBgr", &TColorManager::TranslateLabToBgr},
        {"TranslateYCbCrToRgb", &TColorManager::TranslateYCbCrToRgb},
        {"TranslateYCbCrToBgr", &TColorManager::TranslateYCbCrToBgr},
        {"TranslatePhotoYccToRgb", &TColorManager::TranslatePhotoYccToRgb},
        {"TranslatePhotoYccToBgr", &TColorManager::TranslatePhotoYccToBgr},
    };
    return table[static_cast<std::size_t>(id)];
}

namespace {

bool IsIndexedSource(ColorModel model) {
    return model == ColorModel::Indexed || model == ColorModel::Gray || model == ColorModel::GrayAlpha;
}

// GrayAlpha counts as indexed only as a source. As a target it raises the mismatch error for a
// Gray source, while for an Rgb source it passes that check and then finds no route.
bool IsIndexedTarget(ColorModel model) { return model == ColorModel::Indexed || model == ColorModel::Gray; }

bool HasAlphaSample(ColorModel model) {
    return model == ColorModel::GrayAlpha || model == ColorModel::Rgba || model == ColorModel::Bgra;
}

bool IsByteOrWord(unsigned bits) { return bits == 8 || bits == 16; }

// Clears as well as sets, so a WithAlpha left from an earlier colour model does not survive a new
// selection.
void IncludeIf(TConvertOptions& options, ConvertOption option, bool include) {
    if (include) {
        options.Include(option);
    } else {
        options.Exclude(option);
    }
}

// The limits keep (1 << bits) - 1 in ConfigureGamma between 1 and 65535.
void CheckSampleBits(std::uint8_t bits) {
    if (bits == 0 || bits > 16) {
        throw EColorConversionError(colormsg::InvalidBitDepth);
    }
}

void CheckSampleCount(std::uint8_t count) {
    if (count == 0 || count > 4) {
        throw EColorConversionError(colormsg::InvalidSampleCount);
    }
}

bool IsSubsamplingStep(std::uint8_t step) { return step == 1 || step == 2 || step == 4; }

// Stores value and answers true when it differs from what the field held.
template <typename T>
bool StoreChanged(T& field, T value) {
    if (field == value) {
        return false;
    }
    field = value;
    return true;
}

}  // namespace

TColorManager::TColorManager() {
    // Fields start at their defaults in declaration order; the gamma table is
    // built for the 8-bit depths already in place.
    ConfigureGamma(1.0f, 2.2f);
    needsSetup_ = true;
}

void TColorManager::SetSourceSampleBits(std::uint8_t bits) {
    CheckSampleBits(bits);
    // The |= keeps a change that is already pending: storing an equal value adds false and does
    // not clear the flag.
    needsSetup_ |= StoreChanged(sourceSampleBits_, bits);
}

void TColorManager::SetTargetSampleBits(std::uint8_t bits) {
    CheckSampleBits(bits);
    needsSetup_ |= StoreChanged(targetSampleBits_, bits);
}

void TColorManager::SetSourceColorModel(ColorModel model) { needsSetup_ |= StoreChanged(sourceColorModel_, model); }

void TColorManager::SetTargetColorModel(ColorModel model) { needsSetup_ |= StoreChanged(targetColorModel_, model); }

void TColorManager::SetSourceSampleCount(std::uint8_t count) {
    CheckSampleCount(count);
    needsSetup_ |= StoreChanged(sourceSampleCount_, count);
}

void TColorManager::SetTargetSampleCount(std::uint8_t count) {
    CheckSampleCount(count);
    needsSetup_ |= StoreChanged(targetSampleCount_, count);
}

void TColorManager::SelectConverter() {
    // Cleared before the check below can throw, so a failed selection does not leave the previous
    // converter in use.
    rowConverter_ = nullptr;
    if (IsIndexedSource(sourceColorModel_) != IsIndexedTarget(targetColorModel_)) {
        throw EColorConversionError(colormsg::IndexedMismatch);
    }
    // The row converters read WithAlpha to decide how many samples a pixel has, so both flags must
    // match the models before the first row.
    IncludeIf(SourceFlags, ConvertOption::WithAlpha, HasAlphaSample(sourceColorModel_));
    IncludeIf(TargetFlags, ConvertOption::WithAlpha, HasAlphaSample(targetColorModel_));

    const unsigned s = sourceSampleBits_;
    const unsigned t = targetSampleBits_;
    const bool redFirstTarget = targetColorModel_ == ColorModel::Rgb || targetColorModel_ == ColorModel::Rgba;
    const bool blueFirstTarget = targetColorModel_ == ColorModel::Bgr || targetColorModel_ == ColorModel::Bgra;

    // Three-colour sources: the converter for a red-first and a blue-first target.
    struct TRoute {
        ColorModel Source;
        ConverterId ToRedFirst;
        ConverterId ToBlueFirst;
    };
    // Models with and without alpha share a converter, which tells them apart by WithAlpha. Cmy
    // and Unknown have no entry and end up without a converter.
    static constexpr TRoute routes[] = {
        {ColorModel::Rgb, ConverterId::RgbToRgb, ConverterId::RgbToBgr},
        {ColorModel::Rgba, ConverterId::RgbToRgb, ConverterId::RgbToBgr},
        {ColorModel::Bgr, ConverterId::BgrToRgb, ConverterId::BgrToBgr},
        {ColorModel::Bgra, ConverterId::BgrToRgb, ConverterId::BgrToBgr},
        {ColorModel::Cmyk, ConverterId::CmykToRgb, ConverterId::CmykToBgr},
        {ColorModel::CieLab, ConverterId::LabToRgb, ConverterId::LabToBgr},
        {ColorModel::YCbCr, ConverterId::YCbCrToRgb, ConverterId::YCbCrToBgr},
        {ColorModel::PhotoYcc, ConverterId::PhotoYccToRgb, ConverterId::PhotoYccToBgr},
    };

    ConverterId chosen = ConverterId::None;
    switch (sourceColorModel_) {
        case ColorModel::Indexed:
            // Only a depth of exactly 16 counts as a word: 16 to 8 takes WordToPacked, 8 to 16
            // PackedToWord, and 4 to 8 Packed.
            chosen = s == 16 && t == 16 ? ConverterId::WordIndex
                     : s == 16          ? ConverterId::WordToPacked
                     : t == 16          ? ConverterId::PackedToWord
                                        : ConverterId::Packed;
            break;
        case ColorModel::Gray:
            if (s != 16 && t != 16) {
                chosen = ConverterId::Packed;
            } else if (s >= 8 && t >= 8) {
                chosen = ConverterId::GrayWide;
            }
            break;
        case ColorModel::GrayAlpha:
            if (IsByteOrWord(s) && IsByteOrWord(t)) {
                chosen = ConverterId::GrayWide;
            }
            break;
        default:
            // The YCbCr and Photo YCC converters leave a row untouched when these tables are not
            // filled. The offsets depend on the source model, so the tables are computed again at
            // each such selection.
            if (sourceColorModel_ == ColorModel::YCbCr || sourceColorModel_ == ColorModel::PhotoYcc) {
                BuildChromaTables();
            }
            for (const TRoute& route : routes) {
                if (route.Source == sourceColorModel_) {
                    chosen = redFirstTarget ? route.ToRedFirst : blueFirstTarget ? route.ToBlueFirst : ConverterId::None;
                }
            }
            break;
    }
    if (chosen != ConverterId::None) {
        rowConverter_ = &Converter(chosen);
    }
    // Cleared even when no route was found. TranslatePlanes then raises the error on each row
    // without repeating the selection.
    needsSetup_ = false;
}

std::string_view TColorManager::RowConverterName() const {
    return rowConverter_ != nullptr ? rowConverter_->Name : std::string_view{};
}

void TColorManager::TranslateRow(std::initializer_list<std::span<const std::uint8_t>> source,
                                 std::span<std::uint8_t> target, std::uint32_t count, std::uint8_t mask) {
    TranslatePlanes(TSourcePlanes::From(source), target, count, mask);
}

void TColorManager::TranslateRow(std::span<const std::span<const std::uint8_t>> source,
                                 std::span<std::uint8_t> target, std::uint32_t count, std::uint8_t mask) {
    TranslatePlanes(TSourcePlanes::From(source), target, count, mask);
}

void TColorManager::TranslatePlanes(const TSourcePlanes& source, std::span<std::uint8_t> target, std::uint32_t count,
                                    std::uint8_t mask) {
    // Selection comes first because it may throw the mismatch error itself; the null test after it
    // covers combinations that passed that check but have no route.
    if (needsSetup_) {
        SelectConverter();
    }
    if (rowConverter_ == nullptr) {
        throw EColorConversionError(colormsg::NoConverter);
    }
    (this->*rowConverter_->Convert)(source, target, count, mask);
}

// Reads only depth and sample count, not the colour model, so it works before any selection. One
// sample of 2 bits gives pf4bit, one of 6 bits pfCustom, and three samples of 8 bits pf24bit. Two
// samples give pfCustom at any depth.
TPixelFormat TColorManager::PixelFormatFor(ConversionSide side) const {
    const bool sourceSide = side == ConversionSide::SourceSide;
    const unsigned bits = sourceSide ? sourceSampleBits_ : targetSampleBits_;
    const unsigned samples = sourceSide ? sourceSampleCount_ : targetSampleCount_;
    switch (samples) {
        case 1:
            return bits == 1 ? TPixelFormat::pf1bit
                   : bits <= 4 ? TPixelFormat::pf4bit
                   : bits <= 7 ? TPixelFormat::pfCustom
                               : TPixelFormat::pf8bit;
        case 3:
            return bits <= 5 ? TPixelFormat::pf15bit : TPixelFormat::pf24bit;
        case 4:
            return bits <= 7 ? TPixelFormat::pfCustom : TPixelFormat::pf32bit;
        default:
            return TPixelFormat::pfCustom;
    }
}

void TColorManager::ConfigureGamma(float imageGamma, float screenGamma) {
    // The comparison is also false for NaN, which therefore gets the default too.
    imageGamma_ = imageGamma > 0.0f ? imageGamma : 1.0f;
    screenGamma_ = screenGamma > 0.0f ? screenGamma : 2.2f;
    // With the defaults 1.0 and 2.2 the exponent is about 0.4545. For 8-bit depths, entry 128
    // becomes (128 / 255) ^ 0.4545 x 255, about 186.4, stored as 186. With a 4-bit target the
    // scale is 15 and the same entry becomes 11.
    const auto exponent =
        static_cast<long double>(static_cast<float>(1.0L / (static_cast<long double>(imageGamma_) * screenGamma_)));

    const unsigned targetMax = (1u << targetSampleBits_) - 1;
    // The last index follows the source depth, the scale the target depth. A
    // shallow source with a target deeper than 8 bits would index past the
    // table; that case builds the 8-bit curve instead.
    unsigned last = sourceSampleBits_ >= 8 ? 255 : targetMax;
    if (last > 255) {
        last = 255;
    }
    const long double scale = targetSampleBits_ >= 8 ? 255.0L : static_cast<long double>(targetMax);
    gammaTable_[0] = 0;
    // Entries above last keep their earlier contents.
    for (unsigned i = 1; i <= last; ++i) {
        const long double level = std::pow(static_cast<long double>(i) / last, exponent) * scale;
        // The ratio is at most 1 and the exponent positive, so level stays within scale, at most
        // 255, and the cast cannot overflow.
        gammaTable_[i] = static_cast<std::uint8_t>(std::nearbyint(level));
    }
}

void TColorManager::ConfigureYCbCr(std::span<const float> weights, std::uint8_t chromaStepX, std::uint8_t chromaStepY) {
    // Weights past the third are ignored.
    std::copy_n(weights.begin(), std::min(weights.size(), lumaWeights_.size()), lumaWeights_.begin());
    if (!IsSubsamplingStep(chromaStepX) || !IsSubsamplingStep(chromaStepY)) {
        throw EColorConversionError(colormsg::InvalidSubsampling);
    }
    // Steps of 2 by 1 and 2 by 2 pass, 1 by 2 throws.
    if (chromaStepX < chromaStepY) {
        throw EColorConversionError(colormsg::VerticalSubsampling);
    }
    chromaStepX_ = chromaStepX;
    chromaStepY_ = chromaStepY;
}

// Derives the chroma factors from the luma weights. The defaults 0.299, 0.587 and 0.114 give about
// 1.402 for Cr to red, 0.714 for Cr to green, 1.772 for Cb to blue and 0.344 for Cb to green. The
// green weight is a divisor and must not be zero.
void TColorManager::BuildChromaTables() {
    const double kr = lumaWeights_[0];
    const double kg = lumaWeights_[1];
    const double kb = lumaWeights_[2];
    const auto crToRed = static_cast<float>(2.0 - 2.0 * kr);
    const auto crToGreen = static_cast<float>(kr * crToRed / kg);
    const auto cbToBlue = static_cast<float>(2.0 - 2.0 * kb);
    const auto cbToGreen = static_cast<float>(kb * cbToBlue / kg);
    const bool photoYcc = sourceColorModel_ == ColorModel::PhotoYcc;
    // The offset is the chroma sample whose table entries are 0, so that it leaves luma unchanged.
    const int crOffset = photoYcc ? 137 : 128;
    const int cbOffset = photoYcc ? 156 : 128;

    // One entry for each byte value, so the pixel loop can index with a chroma byte without a
    // range check.
    redFromCr_.resize(256);
    blueFromCb_.resize(256);
    greenFromCr_.resize(256);
    greenFromCb_.resize(256);
    for (int i = 0; i < 256; ++i) {
        const double dr = i - crOffset;
        const double db = i - cbOffset;
        // For YCbCr with the default weights, a Cr of 200 is 72 above the offset and adds about
        // 101 to red. Entries may be negative; the pixel loop saturates the sum with luma.
        redFromCr_[i] = RoundToTableValue(dr * crToRed);
        blueFromCb_[i] = RoundToTableValue(db * cbToBlue);
        // The green entries are stored negated, so the pixel loop only adds: the same Cr of 200
        // contributes about -51.
        greenFromCr_[i] = -RoundToTableValue(dr * crToGreen);
        greenFromCb_[i] = -RoundToTableValue(db * cbToGreen);
    }
}

}  // namespace velmora
