#pragma once
// JPEG-compressed TIFF strips and tiles (compression 7): every piece is a
// JPEG datastream, possibly abbreviated, whose tables may come once from the
// JPEGTables field. libjpeg does the decoding behind a setjmp boundary, so
// no C++ exception ever unwinds through its frames.
//
// A piece's size, component count, precision and sampling factors must match
// what the directory says, or decoding stops with the decoder's message
// before any pixel is written. A piece whose data ends early is finished as
// if an end-of-image marker followed; the decoder counts such pieces and the
// reader warns once per load. libjpeg's memory and the number of progressive
// scans are capped, so a hostile piece cannot exhaust memory or time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codecs/Decoder.h"

namespace velmora {

// The colour space of the stored components, from the photometric
// interpretation; it decides what libjpeg delivers.
enum class TJpegStripColor : std::uint8_t {
    Gray,   // one sample per pixel
    Rgb,    // blue, green, red bytes
    YCbCr,  // converted to blue, green, red bytes
    Cmyk,   // cyan, magenta, yellow, black bytes (from YCCK when the
            // datastream's Adobe marker says so)
};

struct TJpegStripFormat {
    std::uint32_t Width = 0;      // pixels of one row of the piece
    std::uint32_t Rows = 0;       // rows of every piece (tiles), or 0: the rows asked for
    std::size_t RowBytes = 0;     // bytes of one output row
    int Components = 1;           // components each datastream must have
    int Precision = 8;            // bits per sample
    int HorizontalSampling = 1;   // expected for the first component
    int VerticalSampling = 1;
    TJpegStripColor Color = TJpegStripColor::Gray;
};

class TTIFFJPEGDecoder final : public TDecoder {
public:
    // The JPEGTables field may not be larger than this.
    static constexpr std::size_t kMaxTablesSize = 64 * 1024;

    TTIFFJPEGDecoder(const TJpegStripFormat& format, std::vector<std::uint8_t> tables);
    ~TTIFFJPEGDecoder() override;

    // Creates the libjpeg object and reads the tables, if any: raises
    // "Bogus JPEG tables field." unless they form a tables-only datastream.
    void BeginUnpack() override;
    // Decodes one piece into unpackedSize / RowBytes rows (the top rows of an
    // edge tile). Leaves both cursors unchanged.
    void Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                std::int32_t unpackedSize) override;
    void EndUnpack() override;
    void Pack(const std::uint8_t*, std::uint8_t*, std::uint32_t, std::uint32_t& bytesStored) override {
        bytesStored = 0;
    }

    // The same over spans; answers the rows written. Needs BeginUnpack.
    std::size_t Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target);

    // Pieces decoded so far whose data ended before their end-of-image marker.
    std::size_t TruncatedPieces() const { return truncatedPieces_; }

    struct TState;

private:
    TJpegStripFormat format_;
    std::vector<std::uint8_t> tables_;
    std::unique_ptr<TState> state_;
    std::vector<std::uint8_t> rowBuffer_;
    std::size_t truncatedPieces_ = 0;
};

}  // namespace velmora
