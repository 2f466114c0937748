#pragma once
// One PNG load, the reader's private part: what its files share, and the
// load itself, whose chunk walk (PngLoadChunks.cpp) and image rows
// (PngLoadRows.cpp) live apart.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "color/ColorManager.h"
#include "formats/png/Png.h"
#include "formats/png/PngChunks.h"

namespace velmora {

namespace png {

inline constexpr const char* kFormatName = "PNG";
inline constexpr std::size_t kIhdrLength = 13;
inline constexpr std::uint32_t kWhite = 0xFFFFFF;

enum PngColorType : std::uint8_t { Grey = 0, Rgb = 2, Indexed = 3, GreyAlpha = 4, RgbAlpha = 6 };

struct TAdam7Pass {
    std::uint32_t FirstRow;
    std::uint32_t RowStep;
    std::uint32_t FirstColumn;
    std::uint32_t ColumnStep;
    std::uint8_t PixelMask;  // the pass's columns within each group of eight
};

// How each colour type reaches the surface. Target samples have the source
// depth (2 bits widened to 4), at most 8 bits.
struct TConversion {
    std::uint8_t ColorType;
    std::uint32_t Depths;  // bit d set: depth d is accepted
    ColorModel Source;
    ColorModel Target;
    std::uint8_t Samples;        // as the engine counts them
    std::uint8_t StoredSamples;  // as the rows store them
    TPixelFormat Format;         // pfCustom: the engine's choice for the target depth
    bool GreyPalette;
};

inline constexpr std::uint32_t kSubByteAnd8 = (1u << 1) | (1u << 2) | (1u << 4) | (1u << 8);
inline constexpr std::uint32_t k8And16 = (1u << 8) | (1u << 16);

inline constexpr TConversion kConversions[] = {
    {Grey, kSubByteAnd8 | (1u << 16), ColorModel::Gray, ColorModel::Gray, 1, 1, TPixelFormat::pfCustom, true},
    {Rgb, k8And16, ColorModel::Rgb, ColorModel::Bgr, 3, 3, TPixelFormat::pf24bit, false},
    {Indexed, kSubByteAnd8, ColorModel::Indexed, ColorModel::Indexed, 1, 1, TPixelFormat::pfCustom, false},
    // The engine steps over the alpha sample; the image becomes grey levels.
    {GreyAlpha, k8And16, ColorModel::GrayAlpha, ColorModel::Indexed, 1, 2, TPixelFormat::pf8bit, true},
    {RgbAlpha, k8And16, ColorModel::Rgba, ColorModel::Bgra, 4, 4, TPixelFormat::pf32bit, false},
};

}  // namespace png

// One load: the chunk loop, the image rows and everything they need. Nothing
// here outlives the load but the surface and ImageInfo.
class TPNGGraphic::TLoad {
public:
    TLoad(TPNGGraphic& graphic, TStream& stream)
        : graphic_(graphic), converter_(graphic.PixelConverter()), chunk_(stream, chunkBuffer_), imageData_(chunk_) {}

    ~TLoad() { graphic_.EndProgress(); }
    TLoad(const TLoad&) = delete;
    TLoad& operator=(const TLoad&) = delete;

    void Run();

private:
    void ConfigureConversion();
    void ReadBackground(std::span<const std::uint8_t> data);
    void ReadTransparency(std::span<const std::uint8_t> data);
    void KeepAlpha(const png::TAdam7Pass& pass, std::uint32_t y, std::uint32_t pixels,
                   std::span<const std::uint8_t> stored);
    void ReadImageRows();
    enum class TRowProgress { None, ThisRow, NextRow };
    void ReadRows(const png::TAdam7Pass& pass, TRowProgress progress);
    bool ReadRowsAhead(std::size_t rowSize);
    void ConvertRow(const png::TAdam7Pass& pass, std::uint32_t y, std::uint32_t pixels, std::span<std::uint8_t> current,
                    std::span<const std::uint8_t> prior, TRowProgress progress);
    void FillBackground();

    TPNGGraphic& graphic_;
    TColorManager& converter_;
    std::vector<std::uint8_t> chunkBuffer_;
    png::TChunkReader chunk_;
    png::TImageData imageData_;

    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint8_t bitDepth_ = 0;
    std::uint8_t colorType_ = 0;
    std::uint8_t interlaceMethod_ = 0;

    bool configured_ = false;
    bool imageRead_ = false;
    bool dataRanOut_ = false;
    std::uint32_t bytesPerPixel_ = 1;
    HPALETTE palette_;
    std::uint32_t paletteEntries_ = 0;
    std::uint32_t background_ = png::kWhite;

    std::vector<std::uint8_t> currentRow_;
    std::vector<std::uint8_t> priorRow_;
};

}  // namespace velmora
