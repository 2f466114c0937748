/*
 * Decodes JPEG pieces into rows through one libjpeg object that is kept between pieces.
 * BeginUnpack creates the object and loads the shared tables. For each piece, Decode fills in a
 * request, RunPiece checks the header, decodes and copies the rows, and Decode turns the result
 * record into an exception or a row count. The callbacks at the top feed libjpeg from memory and
 * limit the scans. BeginUnpack, RunTables and RunPiece each set the jump target anew, because a
 * target is valid only while the function that set it is running.
 */
#include "codecs/TiffJpeg.h"

// libjpeg's fatal errors longjmp back into the function that called it
// (RunTables, RunPiece); those functions hold no C++ object with a
// destructor, report through plain result records, and their callers throw.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#include "codecs/Messages.h"
#include "platform/Exceptions.h"
#include "platform/JpegErrorManager.h"

namespace velmora {

namespace {

// Enough for any piece a checked surface can hold; beyond it libjpeg fails
// with its out-of-memory error instead of the process.
constexpr long kMaxJpegMemory = 512L << 20;
// Real progressive files have about ten scans; thousands only cost time.
constexpr int kMaxScans = 1000;

// Installed as the progress monitor, which libjpeg calls repeatedly while it decodes. Scan 1001 is
// the first one refused; error_exit leaves through the jump and does not come back here.
extern "C" void PieceLimitScans(j_common_ptr cinfo) {
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > kMaxScans) {
        cinfo->err->msg_code = JERR_NOTIMPL;
        cinfo->err->error_exit(cinfo);
    }
}

// Serves one datastream from memory. When it runs out, an end-of-image
// marker is supplied instead and the shortage is remembered.
struct TSourceManager {
    // Must stay the first member: libjpeg holds a pointer to this part only, and the callbacks
    // cast it back to the whole struct.
    jpeg_source_mgr pub;
    const JOCTET* data;
    std::size_t size;
    bool ranOut;
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

// Runs from within jpeg_read_header, so UseSource must have set data and size before the header is
// read.
extern "C" void PieceInitSource(j_decompress_ptr cinfo) {
    auto* source = reinterpret_cast<TSourceManager*>(cinfo->src);
    source->pub.next_input_byte = source->data;
    source->pub.bytes_in_buffer = source->size;
}

// Returning TRUE tells libjpeg that bytes are available, so it completes the image instead of
// suspending. Further calls supply the same two bytes again.
extern "C" boolean PieceFillInput(j_decompress_ptr cinfo) {
    auto* source = reinterpret_cast<TSourceManager*>(cinfo->src);
    source->ranOut = true;
    source->pub.next_input_byte = kEndOfImage;
    source->pub.bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
}

extern "C" void PieceSkipInput(j_decompress_ptr cinfo, long count) {
    if (count <= 0) {
        return;
    }
    auto* source = reinterpret_cast<TSourceManager*>(cinfo->src);
    // A skip past the end counts as running out: with 4 bytes left, a skip of 10 goes straight to
    // the supplied marker. A skip of exactly 4 only empties the buffer, and the next read asks for
    // more.
    if (static_cast<unsigned long>(count) > source->pub.bytes_in_buffer) {
        PieceFillInput(cinfo);
        return;
    }
    source->pub.next_input_byte += count;
    source->pub.bytes_in_buffer -= static_cast<std::size_t>(count);
}

extern "C" void PieceTermSource(j_decompress_ptr) {}

enum class TPieceFailure { None, LibraryError, Size, Components, Precision, Sampling, RowTooLong };

// Lives in Decode's frame, so what RunPiece stores here is still there after a jump. LibraryCode
// has a meaning only with LibraryError.
struct TPieceResult {
    TPieceFailure Failure = TPieceFailure::None;
    int LibraryCode = 0;
    std::size_t Rows = 0;
    bool RanOut = false;
};

// Holds views, not copies: the format, source, target and row buffer must outlive the RunPiece
// call.
struct TPieceRequest {
    const TJpegStripFormat* Format;
    std::span<const std::uint8_t> Source;
    std::span<std::uint8_t> Target;
    std::span<std::uint8_t> RowBuffer;
    std::size_t Rows;
};

J_COLOR_SPACE StoredSpace(TJpegStripColor color) {
    switch (color) {
        case TJpegStripColor::Gray: return JCS_GRAYSCALE;
        case TJpegStripColor::Rgb: return JCS_RGB;
        case TJpegStripColor::YCbCr: return JCS_YCbCr;
        case TJpegStripColor::Cmyk: return JCS_CMYK;
    }
    return JCS_UNKNOWN;
}

// YCbCr shares the blue, green, red output with Rgb, so libjpeg does the colour conversion itself
// and callers see one byte order for both.
J_COLOR_SPACE OutputSpace(TJpegStripColor color) {
    switch (color) {
        case TJpegStripColor::Gray: return JCS_GRAYSCALE;
        case TJpegStripColor::Rgb:
        case TJpegStripColor::YCbCr: return JCS_EXT_BGR;
        case TJpegStripColor::Cmyk: return JCS_CMYK;
    }
    return JCS_UNKNOWN;
}

TPieceFailure CheckPiece(const jpeg_decompress_struct& cinfo, const TJpegStripFormat& format, std::size_t rows) {
    // A tile must have its full height even when fewer rows are wanted: with Rows 256 and 100 rows
    // asked, the datastream must say 256. With Rows 0, a strip must be exactly as high as the rows
    // asked for.
    const std::size_t pieceRows = format.Rows != 0 ? format.Rows : rows;
    if (cinfo.image_width != format.Width || cinfo.image_height != pieceRows || rows > pieceRows) {
        return TPieceFailure::Size;
    }
    if (cinfo.num_components != format.Components) {
        return TPieceFailure::Components;
    }
    if (cinfo.data_precision != format.Precision) {
        return TPieceFailure::Precision;
    }
    const bool chunky = format.Components > 1;
    const jpeg_component_info* components = cinfo.comp_info;
    // A single component must be sampled 1 by 1, whatever the format says. With several, only the
    // first may differ, for example 2 by 2 where chroma is halved both ways.
    const int firstH = chunky ? format.HorizontalSampling : 1;
    const int firstV = chunky ? format.VerticalSampling : 1;
    if (components[0].h_samp_factor != firstH || components[0].v_samp_factor != firstV) {
        return TPieceFailure::Sampling;
    }
    for (int i = 1; i < cinfo.num_components; ++i) {
        if (components[i].h_samp_factor != 1 || components[i].v_samp_factor != 1) {
            return TPieceFailure::Sampling;
        }
    }
    return TPieceFailure::None;
}

}  // namespace

// The libjpeg object points at the error manager, source and progress members beside it, so this
// struct must stay at one address while the object exists.
struct TTIFFJPEGDecoder::TState {
    jpeg_decompress_struct cinfo;
    TJpegErrorManager errors;
    TSourceManager source;
    jpeg_progress_mgr progress;
    bool created = false;
};

namespace {

void UseSource(TTIFFJPEGDecoder::TState& state, std::span<const std::uint8_t> data) {
    state.source.data = data.data();
    state.source.size = data.size();
    state.source.ranOut = false;
    state.source.pub.next_input_byte = nullptr;
    state.source.pub.bytes_in_buffer = 0;
}

// Answers libjpeg's message code, or 0; tablesOnly tells what was found.
int RunTables(TTIFFJPEGDecoder::TState& state, std::span<const std::uint8_t> tables, bool& tablesOnly) {
    if (setjmp(state.errors.jump) != 0) {
        return state.errors.pub.msg_code;
    }
    UseSource(state, tables);
    // FALSE lets a datastream without an image pass as a normal result; with TRUE libjpeg would
    // raise an error for it.
    tablesOnly = jpeg_read_header(&state.cinfo, FALSE) == JPEG_HEADER_TABLES_ONLY;
    return 0;
}

void RunPiece(TTIFFJPEGDecoder::TState& state, const TPieceRequest& request, TPieceResult& result) {
    jpeg_decompress_struct& cinfo = state.cinfo;
    if (setjmp(state.errors.jump) != 0) {
        result.Failure = TPieceFailure::LibraryError;
        result.LibraryCode = state.errors.pub.msg_code;
        jpeg_abort_decompress(&cinfo);
        return;
    }
    // Aborting resets the object for a new datastream but keeps its quantization and Huffman
    // tables, so those read in BeginUnpack serve later abbreviated pieces.
    jpeg_abort_decompress(&cinfo);
    UseSource(state, request.Source);
    jpeg_read_header(&cinfo, TRUE);
    result.Failure = CheckPiece(cinfo, *request.Format, request.Rows);
    if (result.Failure != TPieceFailure::None) {
        jpeg_abort_decompress(&cinfo);
        return;
    }
    // The directory's photometric interpretation names the stored space;
    // libjpeg's guess from markers would take unmarked RGB for YCbCr.
    const bool ycck = request.Format->Color == TJpegStripColor::Cmyk && cinfo.jpeg_color_space == JCS_YCCK;
    // Both colour spaces have to be set after the header is read, which fills in defaults, and
    // before decompression starts, which picks the converters from them.
    cinfo.jpeg_color_space = ycck ? JCS_YCCK : StoredSpace(request.Format->Color);
    cinfo.out_color_space = OutputSpace(request.Format->Color);
    cinfo.raw_data_out = FALSE;
    jpeg_start_decompress(&cinfo);
    const std::size_t decodedRowBytes = std::size_t{cinfo.output_width} * static_cast<std::size_t>(cinfo.output_components);
    if (decodedRowBytes > request.RowBuffer.size()) {
        result.Failure = TPieceFailure::RowTooLong;
        jpeg_abort_decompress(&cinfo);
        return;
    }
    const std::size_t rowBytes = request.Format->RowBytes;
    // The smaller length keeps the copy inside both the output row and the decoded row. If the
    // output row is longer, its remaining bytes are left as they were.
    const std::size_t copied = std::min(rowBytes, decodedRowBytes);
    JSAMPROW row = request.RowBuffer.data();
    for (std::size_t r = 0; r < request.Rows; ++r) {
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
            break;
        }
        std::memcpy(request.Target.data() + r * rowBytes, row, copied);
        result.Rows = r + 1;
    }
    result.RanOut = state.source.ranOut;
    // Aborts instead of finishing because jpeg_finish_decompress raises an error while rows are
    // unread, as they are for an edge tile.
    jpeg_abort_decompress(&cinfo);
}

}  // namespace

TTIFFJPEGDecoder::TTIFFJPEGDecoder(const TJpegStripFormat& format, std::vector<std::uint8_t> tables)
    : format_(format), tables_(std::move(tables)) {}

TTIFFJPEGDecoder::~TTIFFJPEGDecoder() {
    EndUnpack();
}

void TTIFFJPEGDecoder::BeginUnpack() {
    EndUnpack();
    if (tables_.size() > kMaxTablesSize) {
        RaiseCompressionError(msg::JpegBogusTables);
    }
    state_ = std::make_unique<TState>();
    TState& state = *state_;
    std::memset(&state.cinfo, 0, sizeof state.cinfo);
    InstallJpegErrorManager(state.errors);
    state.cinfo.err = &state.errors.pub;
    if (setjmp(state.errors.jump) != 0) {
        const int code = state.errors.pub.msg_code;
        state_.reset();
        throw EInvalidGraphic(msg::JpegError, {code});
    }
    jpeg_create_decompress(&state.cinfo);
    state.created = true;
    // This and the hooks below must follow jpeg_create_decompress, which clears the struct apart
    // from the error manager and client data.
    state.cinfo.mem->max_memory_to_use = kMaxJpegMemory;
    state.progress = {};
    state.progress.progress_monitor = PieceLimitScans;
    state.cinfo.progress = &state.progress;
    state.source.pub.init_source = PieceInitSource;
    state.source.pub.fill_input_buffer = PieceFillInput;
    state.source.pub.skip_input_data = PieceSkipInput;
    state.source.pub.resync_to_restart = jpeg_resync_to_restart;
    state.source.pub.term_source = PieceTermSource;
    state.cinfo.src = &state.source.pub;

    if (tables_.empty()) {
        return;
    }
    bool tablesOnly = false;
    const int code = RunTables(state, tables_, tablesOnly);
    if (code != 0 || !tablesOnly) {
        RaiseCompressionError(msg::JpegBogusTables);
    }
}

// May be called repeatedly: BeginUnpack and the destructor both rely on it doing nothing when
// there is no state.
void TTIFFJPEGDecoder::EndUnpack() {
    if (state_ && state_->created) {
        jpeg_destroy_decompress(&state_->cinfo);
    }
    state_.reset();
}

void TTIFFJPEGDecoder::Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                              std::int32_t unpackedSize) {
    if (unpackedSize < 0) {
        return;
    }
    Decode({source, static_cast<std::size_t>(std::max(packedSize, 0))},
           {target, static_cast<std::size_t>(unpackedSize)});
}

std::size_t TTIFFJPEGDecoder::Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target) {
    if (!state_) {
        BeginUnpack();
    }
    // Only whole rows are accepted: with RowBytes 300, a target of 900 bytes asks for 3 rows and
    // one of 1000 raises. The zero test also protects the division below.
    if (format_.RowBytes == 0 || target.size() % format_.RowBytes != 0) {
        RaiseCompressionError(msg::JpegFractionalScanline);
    }
    // Four bytes per pixel cover the widest output, CMYK; gray needs one and BGR three.
    rowBuffer_.resize(std::size_t{format_.Width} * 4);
    const TPieceRequest request{&format_, source, target, rowBuffer_, target.size() / format_.RowBytes};
    TPieceResult result;
    RunPiece(*state_, request, result);
    switch (result.Failure) {
        case TPieceFailure::None: break;
        case TPieceFailure::LibraryError: throw EInvalidGraphic(msg::JpegError, {result.LibraryCode});
        case TPieceFailure::Size: RaiseCompressionError(msg::JpegStripSize);
        case TPieceFailure::Components:
        case TPieceFailure::RowTooLong: RaiseCompressionError(msg::JpegComponentCount);
        case TPieceFailure::Precision: RaiseCompressionError(msg::JpegDataPrecision);
        case TPieceFailure::Sampling: RaiseCompressionError(msg::JpegSamplingFactors);
    }
    if (result.RanOut) {
        ++truncatedPieces_;
    }
    return result.Rows;
}

}  // namespace velmora
