#include "platform/JpegCodec.h"

// libjpeg is C: its fatal errors longjmp back into the one function that
// called it, which then throws. No C++ object with a destructor lives in the
// frames the jump crosses, and no exception ever unwinds through libjpeg.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "platform/Checked.h"
#include "platform/Exceptions.h"
#include "platform/JpegErrorManager.h"
#include "platform/JpegBlockArrays.h"
#include "platform/SecondThread.h"

namespace velmora {
namespace {

// What libjpeg may allocate for one decode.
constexpr long kMaxJpegLibraryMemory = 512L << 20;

[[noreturn]] void RaiseJpegError(int code) {
    throw EJPEG(msg::JpegError, {code});
}

// Everything a decode produces, filled by the C-only part below.
struct DecodeResult {
    int errorCode = 0;
    bool tooLarge = false;
    std::uint32_t rowsDecoded = 0;  // banded decodes: the rest is mid-grey
    bool leftToOther = false;       // a split's top share stopped where the bottom one took over
    bool cancelled = false;         // a split's share stopped because the other one failed
    TDib dib;
    std::vector<std::uint8_t> inkRow;  // one CMYK scanline, kept out of the jump's frames
    TJpegBlockArrays blockArrays;      // likewise
    std::exception_ptr converterError;
};

// Photoshop writes CMYK with an Adobe marker and every ink inverted (255 =
// no ink); other writers store the amounts as they are.
void StoreInks(std::span<std::uint8_t> row, bool inverted) {
    if (inverted) {
        for (std::uint8_t& v : row) {
            v = static_cast<std::uint8_t>(255 - v);
        }
    }
}

// One banded decode shared by two decompressors on two threads: the top
// one makes the rows above Row, the bottom one skips them (the library then
// only entropy-decodes, a fraction of the work) and makes the rest. Its skip
// tells whether the split holds: when the data runs out or fails above Row,
// the top decoder goes on alone, exactly as a single decoder would.
class TSplit {
public:
    explicit TSplit(std::uint32_t row) : Row(row) {}

    const std::uint32_t Row;

    // The bottom share's verdict; only the first one counts.
    void Decide(bool holds) {
        const std::lock_guard guard(lock_);
        if (!holds_) {
            holds_ = holds;
            decided_.notify_all();
        }
    }

    // The top share waits for it at Row (long decided by then: a skip is fast).
    bool Holds() {
        std::unique_lock guard(lock_);
        decided_.wait(guard, [&] { return holds_.has_value(); });
        return *holds_;
    }

    void Cancel() { cancelled_.store(true, std::memory_order_relaxed); }
    bool Cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

private:
    std::mutex lock_;
    std::condition_variable decided_;
    std::optional<bool> holds_;
    std::atomic<bool> cancelled_{false};
};

// Where one decompressor's rows start (rows above are skipped), the split
// it takes part in, if any, and the reduction the rows are made at.
struct TShare {
    std::uint32_t From = 0;
    TSplit* Split = nullptr;
    std::uint32_t Reduction = 1;
};

// Every byte 128: what the library makes of an empty block.
bool IsMidGrey(std::span<const std::uint8_t> row) {
    return std::ranges::all_of(row, [](std::uint8_t b) { return b == 128; });
}

// With a sink, result.dib is a band of up to bandRows rows that is handed
// over each time it is full, and the picture is never held as a whole.
void RunDecode(std::span<const std::uint8_t> data, bool headerOnly, const TCmykRowConverter* cmyk,
               TJpegHeader& header, DecodeResult& result, std::uint32_t bandRows = 0,
               const TJpegBandSink* sink = nullptr, TShare share = {}) {
    TSplit* const split = share.Split;
    const bool bottom = split != nullptr && share.From > 0;
    jpeg_decompress_struct cinfo;
    TJpegErrorManager errors;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = &errors.pub;
    InstallJpegErrorManager(errors);
    // Locals touched after setjmp are volatile so their values survive the jump.
    volatile bool created = false;
    if (setjmp(errors.jump) != 0) {
        result.errorCode = errors.pub.msg_code;
        if (created) {
            jpeg_destroy_decompress(&cinfo);
        }
        if (bottom) {
            split->Decide(false);  // an error above the split is the top's to meet
        }
        return;
    }
    jpeg_create_decompress(&cinfo);
    created = true;
    if (!headerOnly) {
        result.blockArrays.Install(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    header.Width = cinfo.image_width;
    header.Height = cinfo.image_height;
    header.Components = cinfo.num_components;
    header.Colour = cinfo.num_components == 3 &&
                    (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB);
    header.SingleScan = jpeg_has_multiple_scans(&cinfo) == FALSE;
    header.BlockRows = static_cast<std::uint32_t>(cinfo.max_v_samp_factor * DCTSIZE);
    if (headerOnly) {
        jpeg_destroy_decompress(&cinfo);
        return;
    }

    const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    // The library turns YCCK into CMYK itself; the inks then go to cmyk.
    const bool inks = cmyk != nullptr && (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK);
    cinfo.scale_num = 1;
    cinfo.scale_denom = share.Reduction;
    cinfo.buffered_image = FALSE;
    cinfo.dct_method = JDCT_FLOAT;
    cinfo.do_block_smoothing = TRUE;
    cinfo.do_fancy_upsampling = TRUE;
    if (grey) {
        cinfo.out_color_space = JCS_GRAYSCALE;
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = 236;
        cinfo.two_pass_quantize = FALSE;
        cinfo.dither_mode = JDITHER_FS;
    } else if (inks) {
        cinfo.out_color_space = JCS_CMYK;
    } else {
        cinfo.out_color_space = JCS_EXT_BGR;
    }

    // Whole pictures are held to the surface limit; banded ones hold a band,
    // and the library itself is capped (a progressive file keeps every
    // coefficient of the picture).
    cinfo.mem->max_memory_to_use = kMaxJpegLibraryMemory;
    jpeg_calc_output_dimensions(&cinfo);
    try {
        const std::uint32_t rows = sink != nullptr ? std::min(bandRows, cinfo.output_height) : cinfo.output_height;
        CheckSurfaceSize(cinfo.output_width, rows, 24);
        result.dib = TDib::Create(cinfo.output_width, rows, grey ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
    } catch (const EInvalidGraphic&) {
        result.tooLarge = true;
        jpeg_destroy_decompress(&cinfo);
        return;
    } catch (...) {
        // Out of memory: the library's pools go too.
        jpeg_destroy_decompress(&cinfo);
        throw;
    }

    jpeg_start_decompress(&cinfo);
    try {
        if (grey && cinfo.colormap != nullptr) {
            result.dib.Palette.resize(static_cast<std::size_t>(cinfo.actual_number_of_colors));
            for (int i = 0; i < cinfo.actual_number_of_colors; ++i) {
                const auto v = static_cast<std::uint8_t>(cinfo.colormap[0][i]);
                result.dib.Palette[static_cast<std::size_t>(i)] = {v, v, v, 0};
            }
        }
        if (inks) {
            result.inkRow.resize(std::size_t{cinfo.output_width} * 4);
        }
    } catch (...) {
        jpeg_destroy_decompress(&cinfo);
        throw;
    }
    if (bottom) {
        // A few block rows at a time, so that data running out (a tiny file
        // claiming a huge picture) or the top share ending stops it early.
        const auto step = static_cast<JDIMENSION>(16 * cinfo.max_v_samp_factor * DCTSIZE);
        while (cinfo.output_scanline < share.From && !errors.DataRanOut && !split->Cancelled()) {
            jpeg_skip_scanlines(&cinfo, std::min(step, share.From - cinfo.output_scanline));
        }
        const bool holds = !errors.DataRanOut && cinfo.output_scanline == share.From;
        split->Decide(holds);
        if (!holds) {
            jpeg_destroy_decompress(&cinfo);
            return;
        }
    }
    const std::uint32_t band = result.dib.Height;
    // Once a one-scan picture's data has run out, every later block is empty
    // and every row from two block rows on is mid-grey: a band decode stops
    // there instead of making each of them (a tiny file may claim 65535
    // rows). Grey pictures are dithered, so their rows differ; they go on.
    const bool mayStopEarly = sink != nullptr && !grey && !inks && !jpeg_has_multiple_scans(&cinfo);
    const auto blockRows = static_cast<JDIMENSION>(cinfo.max_v_samp_factor * cinfo.min_DCT_scaled_size);
    JDIMENSION greyFrom = 0;  // the first row certain to be mid-grey, once known
    while (cinfo.output_scanline < cinfo.output_height) {
        if (split != nullptr && split->Cancelled()) {
            result.cancelled = true;
            jpeg_destroy_decompress(&cinfo);
            return;
        }
        const JDIMENSION y = sink != nullptr ? (cinfo.output_scanline - share.From) % band : cinfo.output_scanline;
        JSAMPROW row = inks ? result.inkRow.data() : result.dib.Row(y);
        jpeg_read_scanlines(&cinfo, &row, 1);
        if (inks) {
            StoreInks(result.inkRow, cinfo.saw_Adobe_marker != FALSE);
            try {
                (*cmyk)(result.inkRow, {result.dib.Row(y), std::size_t{cinfo.output_width} * 3}, cinfo.output_width);
            } catch (...) {
                result.converterError = std::current_exception();
                jpeg_destroy_decompress(&cinfo);
                return;
            }
        }
        const std::uint32_t done = cinfo.output_scanline;
        if (mayStopEarly && errors.DataRanOut && greyFrom == 0) {
            greyFrom = (cinfo.input_iMCU_row + 2) * blockRows;
        }
        const bool stopping = greyFrom != 0 && done >= greyFrom && done < cinfo.output_height &&
                              IsMidGrey({result.dib.Row(y), std::size_t{cinfo.output_width} * 3});
        const bool handing = split != nullptr && !bottom && done == split->Row && split->Holds();
        if (sink != nullptr && ((done - share.From) % band == 0 || done == cinfo.output_height || stopping || handing)) {
            const std::uint32_t count = (done - share.From - 1) % band + 1;
            // The sink is ours, called between library calls: if it throws,
            // no jump is involved, only the library's state to release.
            try {
                (*sink)(result.dib, done - count, count);
            } catch (...) {
                jpeg_destroy_decompress(&cinfo);
                throw;
            }
        }
        if (stopping || handing) {
            result.rowsDecoded = done;
            result.leftToOther = handing;
            jpeg_destroy_decompress(&cinfo);
            return;
        }
    }
    result.rowsDecoded = cinfo.output_height;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

struct EncodeResult {
    int errorCode = 0;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

void RunEncode(const TDib& image, int quality, std::span<const std::uint8_t> profile, bool progressive,
               EncodeResult& result) {
    jpeg_compress_struct cinfo;
    TJpegErrorManager errors;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = &errors.pub;
    InstallJpegErrorManager(errors);
    volatile bool created = false;
    if (setjmp(errors.jump) != 0) {
        result.errorCode = errors.pub.msg_code;
        if (created) {
            jpeg_destroy_compress(&cinfo);
        }
        return;
    }
    jpeg_create_compress(&cinfo);
    created = true;
    jpeg_mem_dest(&cinfo, &result.buffer, &result.size);
    cinfo.image_width = image.Width;
    cinfo.image_height = image.Height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive) {
        jpeg_simple_progression(&cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);
    if (!profile.empty()) {
        jpeg_write_icc_profile(&cinfo, profile.data(), static_cast<unsigned int>(profile.size()));
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.Row(cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
}

// The profile's chunks as libjpeg puts them together; a malloc'ed buffer
// (or null) in result, nothing raised.
struct TProfileResult {
    JOCTET* bytes = nullptr;
    unsigned int size = 0;
};

void RunReadProfile(std::span<const std::uint8_t> data, TProfileResult& result) {
    jpeg_decompress_struct cinfo;
    TJpegErrorManager errors;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = &errors.pub;
    InstallJpegErrorManager(errors);
    volatile bool created = false;
    if (setjmp(errors.jump) != 0) {
        if (created) {
            jpeg_destroy_decompress(&cinfo);
        }
        return;
    }
    jpeg_create_decompress(&cinfo);
    created = true;
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    if (!jpeg_read_icc_profile(&cinfo, &result.bytes, &result.size)) {
        result.bytes = nullptr;
        result.size = 0;
    }
    jpeg_destroy_decompress(&cinfo);
}

}  // namespace

std::vector<std::uint8_t> ReadJpegIccProfile(std::span<const std::uint8_t> data) {
    TProfileResult result;
    RunReadProfile(data, result);
    const std::unique_ptr<JOCTET, decltype(&std::free)> owner(result.bytes, &std::free);
    if (!owner) {
        return {};
    }
    return std::vector<std::uint8_t>(owner.get(), owner.get() + result.size);
}

TJpegHeader ReadJpegHeader(std::span<const std::uint8_t> data) {
    TJpegHeader header;
    DecodeResult result;
    RunDecode(data, true, nullptr, header, result);
    if (result.errorCode != 0) {
        RaiseJpegError(result.errorCode);
    }
    return header;
}

TDib DecodeJpeg(std::span<const std::uint8_t> data, const TCmykRowConverter* cmyk) {
    TJpegHeader header;
    DecodeResult result;
    RunDecode(data, false, cmyk, header, result);
    if (result.converterError) {
        std::rethrow_exception(result.converterError);
    }
    if (result.errorCode != 0) {
        RaiseJpegError(result.errorCode);
    }
    if (result.tooLarge) {
        throw EInvalidGraphic(msg::ImageTooLarge, {header.Width, header.Height});
    }
    return std::move(result.dib);
}

namespace {

std::uint32_t BandsOutcome(const TJpegHeader& header, const DecodeResult& result) {
    if (result.errorCode != 0) {
        RaiseJpegError(result.errorCode);
    }
    if (result.tooLarge) {
        throw EInvalidGraphic(msg::ImageTooLarge, {header.Width, header.Height});
    }
    return result.rowsDecoded;
}

// The bottom share skips its rows about seven times faster than the top
// share decodes them, so the split sits a little below the middle.
std::uint32_t SplitRow(const TJpegHeader& header) {
    const std::uint32_t blocks = header.Height / header.BlockRows;
    return std::max(1u, blocks * 27 / 50) * header.BlockRows;
}

std::uint32_t DecodeInTwo(std::span<const std::uint8_t> data, std::uint32_t bandRows, const TJpegBandSink& sink,
                          TJpegCalls calls, std::uint32_t splitRow, TSecondThread& thread) {
    std::mutex sinkLock;
    const TJpegBandSink oneAtATime = [&](const TDib& band, std::uint32_t firstRow, std::uint32_t count) {
        const std::lock_guard guard(sinkLock);
        sink(band, firstRow, count);
    };
    const TJpegBandSink& shared = calls == TJpegCalls::TwoAtOnce ? sink : oneAtATime;
    TSplit split(splitRow);
    TJpegHeader topHeader;
    TJpegHeader bottomHeader;
    DecodeResult top;
    DecodeResult bottom;
    std::exception_ptr bottomThrew;
    {
        // Until the bottom share is done, whichever way the top one ends:
        // it works on this frame's locals.
        std::optional<std::uint64_t> ticket;
        const auto waitForBottom = [&] {
            if (ticket) {
                thread.WaitFor(*ticket);
            }
        };
        if (thread.Available()) {
            ticket = thread.Post([&] {
                try {
                    RunDecode(data, false, nullptr, bottomHeader, bottom, bandRows, &shared, {splitRow, &split});
                } catch (...) {
                    bottomThrew = std::current_exception();
                    split.Cancel();
                }
                split.Decide(false);  // no-op once decided; never leaves the top waiting
            });
        } else {
            split.Decide(false);  // no second thread to be had: the top share goes on alone
        }
        try {
            RunDecode(data, false, nullptr, topHeader, top, bandRows, &shared, {0, &split});
        } catch (...) {
            split.Cancel();
            waitForBottom();
            throw;
        }
        if (!top.leftToOther) {
            split.Cancel();
        }
        waitForBottom();
    }
    // The top share's own failure comes first: its rows come first.
    if (!top.cancelled && !top.leftToOther) {
        return BandsOutcome(topHeader, top);
    }
    if (bottomThrew) {
        std::rethrow_exception(bottomThrew);
    }
    return BandsOutcome(bottomHeader, bottom);
}

}  // namespace

bool JpegDecodesInTwo(const TJpegHeader& header, std::uint64_t splitFromPixels) {
    // Grey pictures are dithered from row to row, and a progressive
    // picture's every scan covers every row: only one-scan colour splits.
    return header.Colour && header.SingleScan && header.Height >= 4 * header.BlockRows &&
           std::uint64_t{header.Width} * header.Height >= splitFromPixels && UsableCores() > 1;
}

std::uint32_t DecodeJpegBands(std::span<const std::uint8_t> data, std::uint32_t bandRows, const TJpegBandSink& sink,
                              TJpegCalls calls, std::uint64_t splitFromPixels, TSecondThread* thread) {
    bandRows = std::max(bandRows, 1u);
    if (const TJpegHeader header = ReadJpegHeader(data); JpegDecodesInTwo(header, splitFromPixels)) {
        TSecondThreadRef second(thread);
        return DecodeInTwo(data, bandRows, sink, calls, SplitRow(header), *second);
    }
    TJpegHeader decoded;
    DecodeResult result;
    RunDecode(data, false, nullptr, decoded, result, bandRows, &sink);
    return BandsOutcome(decoded, result);
}

std::uint32_t ReducedJpegSide(std::uint32_t side, std::uint32_t reduction) {
    return (side + reduction - 1) / reduction;
}

std::uint32_t DecodeReducedJpegBands(std::span<const std::uint8_t> data, std::uint32_t reduction,
                                     std::uint32_t bandRows, const TJpegBandSink& sink) {
    if (reduction != 1 && reduction != 2 && reduction != 4 && reduction != 8) {
        throw std::invalid_argument("a JPEG reduction is 1, 2, 4 or 8");
    }
    TJpegHeader decoded;
    DecodeResult result;
    RunDecode(data, false, nullptr, decoded, result, std::max(bandRows, 1u), &sink, {0, nullptr, reduction});
    return BandsOutcome(decoded, result);
}

void EncodeJpeg(const TDib& image, int quality, TStream& out, std::span<const std::uint8_t> profile,
                bool progressive) {
    if (image.Empty()) {
        return;
    }
    if (image.Format != TPixelFormat::pf24bit) {
        throw EInvalidGraphic(msg::InvalidPixelFormat);
    }
    EncodeResult result;
    RunEncode(image, quality, profile, progressive, result);
    // The memory destination's buffer is malloc'ed by libjpeg.
    std::unique_ptr<unsigned char, decltype(&std::free)> buffer(result.buffer, &std::free);
    if (result.errorCode != 0) {
        RaiseJpegError(result.errorCode);
    }
    out.WriteBuffer(buffer.get(), result.size);
}

}  // namespace velmora
