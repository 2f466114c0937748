#pragma once
// The portable bitmap family: "P1" to "P6", plain (decimal text) and raw
// (bytes) bitmaps, graymaps and pixmaps. Read through a buffer of its own
// straight into 1-bit, 8-bit grey or 24-bit rows.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "formats/ReaderBase.h"

namespace velmora {

class TPPMGraphic : public TVuvaradEzGraphic {
public:
    static const TGraphicClass Class;

    static bool AcceptsStream(TStream& stream);
    const TGraphicClass& ClassType() const override { return Class; }

    // Answers false for a magic number other than "P1" to "P6", a size of 0
    // or a maximum value outside 1..65535.
    bool ProbeProperties(TStream& stream, std::uint32_t imageIndex) override;
    void LoadFromStream(TStream& stream) override;

private:
    static constexpr std::size_t kBufferSize = 4096;

    void EmptyBuffer() { index_ = filled_ = 0; }
    // Raises "Stream read error in PPM file." when the data has ended.
    std::uint8_t ReadBufferedByte();
    // 0 when the buffer is empty; never refills.
    std::uint8_t PeekBufferedByte() const { return index_ < filled_ ? buffer_[index_] : 0; }
    void ReadBufferedBytes(std::span<std::uint8_t> target);
    // Up to the next line end, without it; cut at the first "#".
    std::string ReadHeaderLine();
    // The next decimal number, skipping anything else and comments; consumes
    // the byte after it.
    std::uint32_t ReadDecimal();
    // The kind digit of the magic number "P1" to "P6"; 0 for anything else.
    char ReadMagic();
    // The next "0" or "1" of a plain bitmap: one digit is one pixel.
    std::uint8_t ReadPlainBit();
    // The header after the magic number: size and (not for bitmaps) maximum.
    void ReadDimensions(char kind);
    std::uint8_t ScaleSample(std::uint32_t value) const;

    void ReadPlainBitmapRow(std::span<std::uint8_t> row, std::uint32_t width);
    void ReadRawSamples(std::span<std::uint8_t> samples);

    std::array<std::uint8_t, kBufferSize> buffer_{};
    std::size_t index_ = 0;
    std::size_t filled_ = 0;
    std::uint32_t maxValue_ = 0;
};

}  // namespace velmora
