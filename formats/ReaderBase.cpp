/*
 * Opens a load for the format readers and gives them the rows to write into, either in a whole
 * bitmap or in a moving band whose finished rows go to a sink. A reader calls BeginLoad, then
 * SizeRows, which decides between the two, then optionally FillBlankRows, and then RowTarget for
 * each row it writes. In the streamed case RowTarget flushes the band whenever it moves, and
 * EndRowStream must follow the last row to hand over what is left. The streaming_ flag and
 * rowStream_ carry that choice between the methods.
 */
#include "formats/ReaderBase.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "color/ColorManager.h"
#include "platform/RowSink.h"
#include "platform/Checked.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace velmora {

const TGraphicClass TVuvaradEzGraphic::Class{"TVuvaradEzGraphic", &TBitmap::Class, nullptr,
                                             &TVuvaradEzGraphic::AcceptsStream};

const char* CompressionKindName(CompressionKind kind) {
    // The position in this list is the enumerator's value, so a new CompressionKind needs its name
    // at the same place.
    static const char* const names[] = {"Unknown",  "None",      "Rle",      "PackBits", "Lzw",       "Fax3",
                                        "FaxRle",   "Fax4",      "FaxRleWord", "Deflate", "Jpeg",     "OldJpeg",
                                        "Thunderscan", "Next",   "It8CtPad", "It8Lw",    "It8Mp",     "It8Bl",
                                        "PixarFilm", "PixarLog", "Dcs",      "Jbig",     "PcdHuffman"};
    const auto i = static_cast<std::size_t>(kind);
    return i < std::size(names) ? names[i] : "?";
}

const char* ColorModelName(ColorModel model) {
    static const char* const names[] = {"Unknown", "Indexed", "Gray", "GrayAlpha", "Rgb",    "Rgba",    "Bgr",
                                        "Bgra",    "Cmy",     "Cmyk", "CieLab",    "YCbCr", "PhotoYcc"};
    const auto i = static_cast<std::size_t>(model);
    return i < std::size(names) ? names[i] : "?";
}

// A streamed picture's rows live in a band of consecutive rows; the band
// moves when the reader asks for a row outside it, handing over what it
// held. Rows may come top-down, bottom-up or in any order within the band.
struct TVuvaradEzGraphic::TRowStream {
    std::uint32_t Height = 0;
    TDib Band;
    std::uint32_t BandFirst = 0;
    std::uint32_t BandRows = 0;  // rows of the picture the band covers now
    // One row's worth of background bytes, or empty when rows start as zero.
    std::vector<std::uint8_t> Blank;
    // A row only moves forward through these states: RowTarget takes it to InBand, FlushBand to
    // HandedOver.
    enum TRowState : std::uint8_t { Unwritten, InBand, HandedOver };
    std::vector<TRowState> Rows;
    bool Ended = false;
};

namespace {

// A band of about this size: whole rows, at least one.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;

}  // namespace

TVuvaradEzGraphic::TVuvaradEzGraphic() : pixelConverter_(std::make_unique<TColorManager>()) {}

// Must stand below the definition of TRowStream, which the owning pointer needs complete in order
// to delete it.
TVuvaradEzGraphic::~TVuvaradEzGraphic() = default;

bool TVuvaradEzGraphic::AcceptsFile(const TGraphicClass& readerClass, const std::string& fileName) {
    TFileStream stream(fileName, TFileMode::fmOpenRead);
    return readerClass.AcceptsStream != nullptr && readerClass.AcceptsStream(stream);
}

bool TVuvaradEzGraphic::AcceptsStream(TStream&) {
    return false;
}

bool TVuvaradEzGraphic::ProbeProperties(TStream&, std::uint32_t) {
    // Clears what an earlier probe found. Derived probes call this first for the reset and ignore
    // its answer.
    ImageInfo = TImageProperties{};
    ImageInfo.Gamma = 1.0f;
    return false;
}

void TVuvaradEzGraphic::Assign(const TGraphic& source) {
    if (&source == this) {
        return;
    }
    if (const auto* reader = dynamic_cast<const TVuvaradEzGraphic*>(&source)) {
        ImageInfo = reader->ImageInfo;
    }
    TBitmap::Assign(source);
}

void TVuvaradEzGraphic::RaiseGraphicError(const std::string& message) {
    throw EInvalidGraphic(message);
}

void TVuvaradEzGraphic::RaiseFormatError(std::string_view pattern, std::initializer_list<TFormatArg> args) {
    throw EInvalidGraphic(pattern, args);
}

bool TVuvaradEzGraphic::BeginLoad(TStream& stream, const char* stage) {
    // The old image, profile and row stream go before the probe, so a refused stream does not
    // leave the previous picture behind.
    ReleaseImage();
    SetColourProfile({});
    streaming_ = false;
    rowStream_.reset();
    LoadStream = &stream;
    LoadOrigin = stream.Position();
    if (!ProbeProperties(stream, 0)) {
        return false;
    }
    // The probe has moved the stream, while the reader's decoding starts at the picture's first
    // byte.
    stream.SetPosition(LoadOrigin);
    // A one-row strip that RowProgress moves down by one at each call. The width is capped because
    // the rectangle's coordinates are signed.
    ProgressArea = {0, 0, static_cast<std::int32_t>(std::min<std::uint32_t>(ImageInfo.Width, INT32_MAX)), 1};
    StartProgress(stage);
    return true;
}

void TVuvaradEzGraphic::StartProgress(const char* message) {
    Progress(TProgressStage::psStarting, 0, false, ProgressArea, message);
}

void TVuvaradEzGraphic::RowProgress(std::uint32_t row, std::uint32_t height) {
    const auto percent = height == 0 ? 0 : static_cast<std::uint8_t>(std::uint64_t{row} * 100 / height);
    Progress(TProgressStage::psRunning, percent, false, ProgressArea, "");
    ++ProgressArea.Top;
    ++ProgressArea.Bottom;
}

void TVuvaradEzGraphic::EndProgress() {
    Progress(TProgressStage::psEnding, 0, false, ProgressArea, "");
}

void TVuvaradEzGraphic::SizeRows(std::uint32_t width, std::uint32_t height, bool rowsFinal) {
    streaming_ = false;
    rowStream_.reset();
    const unsigned bits = BitsPerPixel(PixelFormat());
    // Streaming needs the caller's word that the rows are final, since a row handed to the sink
    // cannot be reached again.
    if (rowsFinal && rowSink_ != nullptr && width > 0 && height > 0) {
        try {
            // Only a band is held in memory, so a single row has to pass the size limit here and
            // not the whole picture.
            CheckSurfaceSize(width, 1, bits);
        } catch (const EInvalidGraphic&) {
            CheckSurfaceSize(width, height, bits);  // refused with the picture's size, as without a sink
            throw;
        }
        // The sink may decline, and the load then goes on with a whole surface.
        streaming_ = rowSink_->BeginRows(width, height);
    }
    if (!streaming_) {
        CheckSurfaceSize(width, height, bits);
        SetSize(static_cast<int>(width), static_cast<int>(height));
        return;
    }
    auto stream = std::make_unique<TRowStream>();
    stream->Height = height;
    const std::size_t stride = DibStride(width, PixelFormat());
    // A stride of 4000 bytes gives 262 rows in 1 MiB. A wider row than the band size still gets 1,
    // and a picture of 100 rows gets no more than 100.
    const auto bandRows = static_cast<std::uint32_t>(std::clamp<std::size_t>(kBandBytes / stride, 1, height));
    stream->Band = TDib::Create(width, bandRows, PixelFormat());
    stream->Rows.assign(height, TRowStream::Unwritten);
    rowStream_ = std::move(stream);
    // The bitmap keeps its format and palette but holds no rows.
    SetSize(static_cast<int>(width), 0);
}

// When streaming, the returned span is good only until a row outside the band is asked for,
// because the band's memory is then reused.
std::span<std::uint8_t> TVuvaradEzGraphic::RowTarget(std::uint32_t y) {
    if (!streaming_) {
        return Row(static_cast<int>(y));
    }
    TRowStream& s = *rowStream_;
    if (y >= s.Height || s.Ended) {
        throw EInvalidGraphic(msg::ScanLineOutOfRange);
    }
    // BandRows starts at 0, so the first request also comes through here. Testing y < BandFirst
    // first keeps the unsigned subtraction from wrapping.
    if (y < s.BandFirst || y - s.BandFirst >= s.BandRows) {
        FlushBand();
        const std::uint32_t capacity = s.Band.Height;
        // Bands start at multiples of the capacity, so bottom-up readers fill them as well as
        // top-down ones. With 262 rows per band and a height of 400, row 399 selects the band from
        // 262, which covers 138 rows.
        s.BandFirst = y - y % capacity;
        s.BandRows = std::min(capacity, s.Height - s.BandFirst);
    }
    const std::span<std::uint8_t> row(s.Band.Row(y - s.BandFirst), s.Band.LineBytes());
    switch (s.Rows[y]) {
        case TRowStream::Unwritten:
            s.Rows[y] = TRowStream::InBand;
            // The band still holds pixels of the rows it covered before, so a row is blanked on
            // its first request. A repeated request within the band keeps what was written.
            if (s.Blank.empty()) {
                std::ranges::fill(row, 0);
            } else {
                std::ranges::copy(s.Blank, row.begin());
            }
            break;
        case TRowStream::InBand: break;
        case TRowStream::HandedOver: throw std::logic_error("a streamed row was asked for after it was handed over");
    }
    return row;
}

void TVuvaradEzGraphic::FillBlankRows(std::span<const std::uint8_t> pattern) {
    std::vector<std::uint8_t> blank(streaming_ ? rowStream_->Band.LineBytes() : LineBytes());
    // Repeats the pattern along the row: with 3 bytes, byte 4 takes pattern[1]. An empty pattern
    // leaves the row zero and never reaches the modulo.
    for (std::size_t i = 0; i < blank.size() && !pattern.empty(); ++i) {
        blank[i] = pattern[i % pattern.size()];
    }
    if (streaming_) {
        // Affects only rows first asked for after this call, so it belongs between SizeRows and
        // the first RowTarget.
        rowStream_->Blank = std::move(blank);
        return;
    }
    if (std::ranges::all_of(blank, [](std::uint8_t b) { return b == 0; })) {
        return;  // a new surface is already zero
    }
    // Overwrites every row of the bitmap, so here too it must come before any pixels are written.
    for (int y = 0; y < Height(); ++y) {
        std::ranges::copy(blank, Row(y).begin());
    }
}

void TVuvaradEzGraphic::FlushBand() {
    TRowStream& s = *rowStream_;
    // Copied at each flush, so a palette set after SizeRows still reaches the sink.
    s.Band.Palette = Dib().Palette;
    // Runs of rows the reader has written since the band last moved.
    std::uint32_t i = 0;
    while (i < s.BandRows) {
        if (s.Rows[s.BandFirst + i] != TRowStream::InBand) {
            ++i;
            continue;
        }
        std::uint32_t end = i;
        while (end < s.BandRows && s.Rows[s.BandFirst + end] == TRowStream::InBand) {
            s.Rows[s.BandFirst + end] = TRowStream::HandedOver;
            ++end;
        }
        // Passes the row within the band, the row within the picture and the run's length. If rows
        // 0, 1 and 3 of a band starting at 262 were written, the sink gets (0, 262, 2) and then
        // (3, 265, 1).
        rowSink_->TakeRows(s.Band, i, s.BandFirst + i, end - i);
        i = end;
    }
    // Marks the band as covering nothing, which makes the next RowTarget place it anew.
    s.BandRows = 0;
}

void TVuvaradEzGraphic::EndRowStream() {
    // Does nothing for a whole bitmap or on a second call, so the sink is ended once per stream.
    if (!streaming_ || rowStream_->Ended) {
        return;
    }
    FlushBand();
    TRowStream& s = *rowStream_;
    s.Ended = true;
    // Rows that were never asked for are not passed to TakeRows; this single background row is
    // what the sink receives about them.
    TDib blank = TDib::Create(s.Band.Width, 1, s.Band.Format);
    blank.Palette = Dib().Palette;
    if (!s.Blank.empty()) {
        std::ranges::copy(s.Blank, blank.Row(0));
    }
    rowSink_->EndRows(blank);
    // Frees the band's memory. Ended is already set, so RowTarget throws before it could touch the
    // band.
    s.Band = {};
}

void ReverseWordBytes(std::span<std::uint8_t> data, std::size_t count) {
    count = std::min(count, data.size() / 2);
    for (std::size_t i = 0; i < count; ++i) {
        std::swap(data[2 * i], data[2 * i + 1]);
    }
}

void ReverseLongBytes(std::span<std::uint8_t> data, std::size_t count) {
    // Whole 4-byte groups only: 7 bytes hold one, and the last 3 stay unchanged.
    count = std::min(count, data.size() / 4);
    for (std::size_t i = 0; i < count; ++i) {
        std::swap(data[4 * i], data[4 * i + 3]);
        std::swap(data[4 * i + 1], data[4 * i + 2]);
    }
}

std::uint32_t ReverseLong(std::uint32_t value) {
    // For example, 0x11223344 becomes 0x44332211.
    return __builtin_bswap32(value);
}

}  // namespace velmora
