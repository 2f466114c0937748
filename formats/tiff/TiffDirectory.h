#pragma once
// One TIFF image file directory and the rules by which a tag's value is
// read. Entries are held in native order, sorted by tag; values that lie at
// an offset are read from the stream, relative to the header's position.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

class TStream;

struct TTiffEntry {
    std::uint16_t Tag = 0;
    std::uint16_t Type = 0;
    std::uint32_t Count = 0;
    // Inline values packed from the low-order end (as in a little-endian
    // file), or the offset of the values.
    std::uint32_t Value = 0;
    // The value field as stored.
    std::array<std::uint8_t, 4> Raw{};
};

namespace tifftag {
inline constexpr std::uint32_t ImageWidth = 256;
inline constexpr std::uint32_t ImageLength = 257;
inline constexpr std::uint32_t BitsPerSample = 258;
inline constexpr std::uint32_t Compression = 259;
inline constexpr std::uint32_t Photometric = 262;
inline constexpr std::uint32_t Orientation = 274;
inline constexpr std::uint32_t FillOrder = 266;
inline constexpr std::uint32_t StripOffsets = 273;
inline constexpr std::uint32_t SamplesPerPixel = 277;
inline constexpr std::uint32_t RowsPerStrip = 278;
inline constexpr std::uint32_t StripByteCounts = 279;
inline constexpr std::uint32_t XResolution = 282;
inline constexpr std::uint32_t YResolution = 283;
inline constexpr std::uint32_t PlanarConfiguration = 284;
inline constexpr std::uint32_t T4Options = 292;
inline constexpr std::uint32_t ResolutionUnit = 296;
inline constexpr std::uint32_t Predictor = 317;
inline constexpr std::uint32_t ColorMap = 320;
inline constexpr std::uint32_t TileWidth = 322;
inline constexpr std::uint32_t TileLength = 323;
inline constexpr std::uint32_t TileOffsets = 324;
inline constexpr std::uint32_t TileByteCounts = 325;
inline constexpr std::uint32_t ExtraSamples = 338;
inline constexpr std::uint32_t SampleFormat = 339;
inline constexpr std::uint32_t JpegTables = 347;
inline constexpr std::uint32_t YCbCrCoefficients = 529;
inline constexpr std::uint32_t YCbCrSubSampling = 530;
inline constexpr std::uint32_t YCbCrPositioning = 531;
inline constexpr std::uint32_t IccProfile = 34675;
// Never present in a file (above 16 bits), so their defaults always hold.
inline constexpr std::uint32_t JpegColorMode = 65538;
inline constexpr std::uint32_t JpegTablesMode = 65539;
}  // namespace tifftag

class TTiffDirectory {
public:
    // Bytes of one value by field type; 0 for types this reader does not know.
    static std::uint32_t TypeSize(std::uint16_t type);

    void Reset(TStream& stream, std::int64_t origin, bool bigEndian);

    // Reads the entry count at offset and answers it; the stream then stands
    // at the first entry. Raises the stream read error when the file ends.
    std::uint16_t ReadEntryCount(std::uint32_t offset);
    // Reads count entries from the stream's position (after ReadEntryCount).
    void ReadEntries(std::uint16_t count);
    // Reads the next-directory offset that follows count entries at offset.
    std::uint32_t ReadNextOffset(std::uint32_t offset, std::uint16_t count);

    const std::vector<TTiffEntry>& Entries() const { return entries_; }
    bool BigEndian() const { return bigEndian_; }

    const TTiffEntry* LocateEntry(std::uint32_t tag) const;
    std::uint32_t IntegerOf(std::uint32_t tag, std::uint32_t fallback) const;
    // The entry's count (0 when absent) and what IntegerOf gives.
    std::pair<std::uint32_t, std::uint32_t> IntegerAndCountOf(std::uint32_t tag, std::uint32_t fallback) const;
    double RealOf(std::uint32_t tag, double fallback) const;
    // Lists are cut to the values the stream holds; a list whose offset lies
    // beyond the stream is empty.
    std::vector<std::uint32_t> IntegersOf(std::uint32_t tag) const;
    std::vector<std::uint8_t> BytesOf(std::uint32_t tag) const;
    std::vector<float> RealsOf(std::uint32_t tag) const;

private:
    // The values of an entry as file bytes: inline ones from the entry, others
    // from the stream, cut to whole values within the stream.
    std::vector<std::uint8_t> ValueBytes(const TTiffEntry& entry) const;
    std::uint16_t U16(const std::uint8_t* bytes) const;
    std::uint32_t U32(const std::uint8_t* bytes) const;
    // Value i of a list at the entry's type; nullopt for types that carry no integer.
    std::optional<std::uint32_t> IntegerAt(const TTiffEntry& entry, const std::vector<std::uint8_t>& bytes,
                                           std::size_t i) const;

    TStream* stream_ = nullptr;
    std::int64_t origin_ = 0;
    bool bigEndian_ = false;
    std::vector<TTiffEntry> entries_;
};

}  // namespace velmora
