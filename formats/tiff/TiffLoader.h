#pragma once
// One load of a TIFF image, in stages: the stored shape is settled and
// checked against what each colour model allows (TiffLoader.cpp), the colour
// engine and the surface are set up, then strips or tiles are read, decoded
// and handed to the engine row by row (TiffBlocks.cpp), on two threads
// where strips are big and independent (TiffTwoThreads.cpp).

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <vector>

#include "codecs/Decoder.h"

namespace velmora {

class TStream;
class TTIFFGraphic;

inline constexpr const char* kTiffShortName = "TIF/TIFF";

// The shape of the stored image, settled once.
struct TTiffLayout {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint32_t Samples = 0;  // per pixel in the file
    std::uint32_t Bits = 0;     // per sample
    bool Planar = false;
    // Planes decoded: one chunky plane, or the sample planes the engine reads.
    std::uint32_t UsedPlanes = 1;
    std::uint32_t PlaneSamples = 0;  // samples per pixel within one plane
    bool Tiled = false;
    std::uint32_t BlockCols = 0;  // tile width, or the image width for strips
    std::uint32_t TileRows = 0;
    std::uint64_t BlocksAcross = 1;
    std::uint64_t BlocksPerPlane = 0;
    std::uint64_t BlockRowBytes = 0;  // one stored row of one block in one plane
    std::uint64_t BandRowBytes = 0;   // one image row of one plane, after placing
    // YCbCr chroma subsampling; 1, 1 when the data is not subsampled.
    std::uint32_t ChromaCols = 1;
    std::uint32_t ChromaRows = 1;
    std::uint32_t EngineSamples = 0;  // samples per pixel the engine reads
    bool SwapWords = false;           // 16-bit rows the engine cannot swap itself
    bool UndoPredictor = false;
    bool BigEndian = false;  // 16-bit samples for the predictor
    bool ReverseBits = false;
    // Strips: start rows of the strips named in RowsPerStrip (prefix sums),
    // with the last count repeated after them.
    std::vector<std::uint64_t> StripStarts;
    std::uint32_t LastStripRows = 0;
    // Rows held at once: a strip or a row of tiles, or a piece of a plain strip.
    std::uint64_t MaxBandRows = 0;
    bool StripPieces = false;
};

class TTiffLoader {
public:
    TTiffLoader(TTIFFGraphic& reader, TStream& stream) : reader_(reader), stream_(stream) {}
    void Run();

private:
    // TiffLoader.cpp
    void SettleShape();
    void CheckDepthAndSamples() const;
    void ConfigureColor();
    void SettleBlocks();
    void ReadColorMap();

    // TiffBlocks.cpp
    struct TBand {
        std::uint64_t FirstRow = 0;
        std::uint32_t Rows = 0;  // within the image
    };
    bool BandAt(std::uint64_t index, TBand& band) const;
    void ReadBands();
    void ReadStripPieces(std::uint64_t strip, const TBand& band);
    void DecodeBlock(std::uint64_t index, std::uint32_t storedRows, std::span<std::uint8_t> target);
    void DecodeBytes(std::uint64_t index, std::span<std::uint8_t> target);
    // Reads, reverses and checks the packed bytes of a listed block.
    void FetchPacked(std::uint64_t index, std::vector<std::uint8_t>& packed);
    void UnpackInto(TDecoder& decoder, std::span<const std::uint8_t> packed, std::span<std::uint8_t> target) const;
    // Reads block index from skip bytes into it.
    std::size_t ReadAt(std::uint64_t index, std::uint64_t skip, std::span<std::uint8_t> target);
    void UndoPredictorRows(std::span<std::uint8_t> block, std::uint32_t rows) const;
    void ExpandChroma(std::span<const std::uint8_t> packed, std::span<std::uint8_t> block, std::uint32_t rows) const;
    void PlaceBlock(std::span<const std::uint8_t> block, std::uint32_t rows, std::uint64_t across,
                    std::span<std::uint8_t> band) const;
    void SettleZeroRows();
    // knownZero: every stored sample of the band is 0.
    void TranslateBandRows(const TBand& band, std::array<std::vector<std::uint8_t>, 4>& planes, bool knownZero = false);

    // TiffTwoThreads.cpp. A band's blocks, read on the loading thread and
    // decoded on either thread into planes of its own.
    struct TBandWork {
        TBand Band;
        std::vector<std::uint64_t> Indices;  // planes, then blocks across
        std::vector<std::vector<std::uint8_t>> Packed;
        std::size_t Blocks = 0;  // to decode; fewer than listed after a failure
        // The first failure, raised where the one-thread order meets it.
        std::exception_ptr Failure;
        std::uint64_t FailedIndex = 0;
        std::array<std::vector<std::uint8_t>, 4> Planes;
        std::vector<std::uint8_t> Block;
    };
    // A decoder for a second thread, when the picture is worth one.
    std::unique_ptr<TDecoder> SecondDecoder() const;
    // False, having read nothing, when no thread can be had.
    bool ReadBandsAhead(TDecoder& second);
    void FetchBand(const TBand& band, std::uint64_t k, TBandWork& work);
    void DecodeBand(TDecoder& decoder, TBandWork& work) const noexcept;
    void FinishBand(TBandWork& work);
    std::span<const std::uint8_t> ExtractSamples(std::span<const std::uint8_t> row);

    TTIFFGraphic& reader_;
    TStream& stream_;
    TTiffLayout layout_;
    std::unique_ptr<TDecoder> decoder_;
    std::vector<std::uint32_t> offsets_;
    std::vector<std::uint32_t> byteCounts_;
    std::int64_t packedBudget_ = 0;
    std::vector<std::uint8_t> packed_;
    std::vector<std::uint8_t> chromaBlock_;
    std::vector<std::uint8_t> block_;
    std::array<std::vector<std::uint8_t>, 4> bands_;
    std::vector<std::uint8_t> row_;
    bool skipZeroRows_ = false;  // rows of stored zeros are left as the blank
};

}  // namespace velmora
