#pragma once
// The base of every format reader: a bitmap that fills itself from a stream,
// with its own colour converter, the header facts of the image it reads, the
// class-level content test and the reader error messages.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "color/ColorTypes.h"
#include "imaging/Bitmap.h"
#include "platform/ByteSet.h"
#include "platform/Format.h"

namespace velmora {

class TColorManager;
class TRowSink;
class TSecondThread;
class TStream;

enum class ImageFlag : std::uint8_t { Tiled = 0, BigEndian = 1, MinIsWhite = 2, ReversedBits = 3, UseGamma = 4 };
using TImageFlags = TByteSet<ImageFlag>;

enum class CompressionKind : std::uint8_t {
    Unknown = 0,
    None = 1,
    Rle = 2,
    PackBits = 3,
    Lzw = 4,
    Fax3 = 5,
    FaxRle = 6,
    Fax4 = 7,
    FaxRleWord = 8,
    Deflate = 9,
    Jpeg = 10,
    OldJpeg = 11,
    Thunderscan = 12,
    Next = 13,
    It8CtPad = 14,
    It8Lw = 15,
    It8Mp = 16,
    It8Bl = 17,
    PixarFilm = 18,
    PixarLog = 19,
    Dcs = 20,
    Jbig = 21,
    PcdHuffman = 22,
};

const char* CompressionKindName(CompressionKind kind);
const char* ColorModelName(ColorModel model);

// The header facts of one image.
struct TImageProperties {
    std::uint32_t FormatVersion = 0;
    TImageFlags Flags;
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    velmora::ColorModel ColorModel = velmora::ColorModel::Unknown;
    std::uint8_t SampleBits = 0;
    std::uint8_t SampleCount = 0;
    std::uint8_t PixelBits = 0;
    velmora::CompressionKind CompressionKind = velmora::CompressionKind::Unknown;
    float Gamma = 0.0f;
    float ResolutionX = 0.0f;
    float ResolutionY = 0.0f;
    bool IsInterlaced = false;
    bool AlphaPresent = false;
    std::uint32_t FirstDirectoryOffset = 0;
    std::uint32_t PlaneLayout = 0;
    std::uint32_t RowCounter = 0;
    std::uint32_t TileCols = 0;
    std::uint32_t TileRows = 0;
    std::uint32_t RowBytes = 0;
    std::vector<std::uint32_t> StripRowCounts;
    std::vector<std::uint8_t> ChromaSubsampling;
    std::vector<std::uint8_t> JpegTableData;
    std::uint32_t JpegOutputMode = 0;
    std::uint32_t JpegTablesFlags = 0;
    std::uint32_t StripIndex = 0;
    std::uint32_t StripTotal = 0;
    std::uint32_t PredictorKind = 0;
    bool IsReducedImage = false;
    std::uint8_t Orientation = 0;
    std::uint16_t FrameCount = 0;
    bool HasLocalPalette = false;
    bool RowsBottomUp = false;
    std::uint8_t ChannelCount = 0;
    std::uint8_t PngFilterMethod = 0;
    // The EXIF orientation (1..8) a reader leaves for --auto-orient to apply;
    // 0 for none.
    std::uint8_t CameraOrientation = 0;
};

class TVuvaradEzGraphic : public TBitmap {
public:
    static const TGraphicClass Class;

    TVuvaradEzGraphic();
    ~TVuvaradEzGraphic() override;

    const TGraphicClass& ClassType() const override { return Class; }

    // Class-level: opens the file (raising "Cannot open file %s") and asks
    // the class's content test.
    static bool AcceptsFile(const TGraphicClass& readerClass, const std::string& fileName);
    // Class-level content test; the base answers false. Readers replace it
    // and leave the stream where they found it.
    static bool AcceptsStream(TStream& stream);

    // Reads the header of image imageIndex into ImageInfo and answers whether
    // this reader can load it. The base clears ImageInfo, sets Gamma to 1.0
    // and answers false; readers call it first.
    virtual bool ProbeProperties(TStream& stream, std::uint32_t imageIndex);

    // From another reader the image properties come along; then the image is
    // assigned as a bitmap.
    void Assign(const TGraphic& source) override;

    TColorManager& PixelConverter() { return *pixelConverter_; }

    // Lets the next loads hand their rows to sink as they are finished
    // (readers that write each row once do; the others fill their surface as
    // ever). Null switches it off; the sink must outlive the loads.
    void SetRowSink(TRowSink* sink) { rowSink_ = sink; }
    TRowSink* RowSink() const { return rowSink_; }
    // True when the last load sent its rows to the sink: the bitmap then
    // holds no image of its own.
    bool RowsStreamed() const { return streaming_; }
    // Hands over the rows still held and the blank of rows never written.
    // The caller ends a streamed load with it; nothing happens otherwise.
    void EndRowStream();

    // The file's one extra thread, shared with whoever scales its rows; the
    // thread must outlive the loads. Without one, a reader starts its own
    // where a second thread pays.
    void SetSecondThread(TSecondThread* thread) { secondThread_ = thread; }
    TSecondThread* SharedSecondThread() const { return secondThread_; }

    TImageProperties ImageInfo;

protected:
    [[noreturn]] static void RaiseGraphicError(const std::string& message);
    [[noreturn]] static void RaiseFormatError(std::string_view pattern, std::initializer_list<TFormatArg> args);

    // The opening every load shares: forget the old image, note where this
    // load starts, probe the header and, when the probe accepts it, go back
    // to the start and announce the first progress stage over the first row.
    // Answers the probe's result; the stream is left where the probe left it
    // when that is false.
    bool BeginLoad(TStream& stream, const char* stage);

    // Progress notifications over ProgressArea.
    void StartProgress(const char* message);
    void RowProgress(std::uint32_t row, std::uint32_t height);  // also moves ProgressArea down by one
    void EndProgress();

    // The surface of a picture whose rows are final once written, in the
    // pixel format (and with the palette) already set: the full size, or,
    // when a row sink takes the rows, a band of them. rowsFinal false keeps
    // the full surface (a picture that revisits rows). Checks the size
    // against the limits of what is allocated.
    void SizeRows(std::uint32_t width, std::uint32_t height, bool rowsFinal = true);
    // The pixel bytes of row y, holding the blank until the reader writes
    // them. Once the reader has gone on to rows far away, a row may have
    // been handed over: asking for it again is a fault of the reader.
    std::span<std::uint8_t> RowTarget(std::uint32_t y);
    // What every row holds before it is written: pattern repeated (zeros
    // unless a reader sets another). Fills the whole surface, or is kept for
    // the rows of a streamed picture.
    void FillBlankRows(std::span<const std::uint8_t> pattern);

    std::int64_t LoadOrigin = 0;
    TStream* LoadStream = nullptr;
    TRect ProgressArea;

private:
    struct TRowStream;
    void FlushBand();

    std::unique_ptr<TColorManager> pixelConverter_;
    TRowSink* rowSink_ = nullptr;
    TSecondThread* secondThread_ = nullptr;
    bool streaming_ = false;
    std::unique_ptr<TRowStream> rowStream_;
};

// The class descriptor of a reader: its name, its content test and its factory.
template <typename Reader>
constexpr TGraphicClass ReaderClass(std::string_view name) {
    return {name, &TVuvaradEzGraphic::Class, [] { return std::unique_ptr<TGraphic>(std::make_unique<Reader>()); },
            &Reader::AcceptsStream};
}

// Defines a reader's descriptor and the registry's reference to it (one of
// formats/ReaderClasses.h), inside namespace velmora.
#define VELMORA_READER_CLASS(Reader, Function)                              \
    const TGraphicClass Reader::Class = ReaderClass<Reader>(#Reader);        \
    namespace readers {                                                      \
    const TGraphicClass& Function() {                                        \
        return Reader::Class;                                                \
    }                                                                        \
    }

// Byte-order helpers: swap the bytes of count 16-bit or 32-bit values stored
// in data, in place. Values that do not fit into data are left alone.
void ReverseWordBytes(std::span<std::uint8_t> data, std::size_t count);
void ReverseLongBytes(std::span<std::uint8_t> data, std::size_t count);
std::uint32_t ReverseLong(std::uint32_t value);

}  // namespace velmora
