#pragma once
// JPEG coding over libjpeg with the settings of the platform's JPEG class.
// Fatal library errors raise EJPEG "JPEG error #%d" with the library's
// message code; warnings are dropped. The library never exits the program.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/Dib.h"
#include "platform/SecondThread.h"
#include "platform/Stream.h"

namespace velmora {

struct TJpegHeader {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    int Components = 0;
    bool Colour = false;          // three components, YCbCr or RGB
    bool SingleScan = false;      // neither progressive nor in several scans
    std::uint32_t BlockRows = 8;  // rows of one row of blocks
};

TJpegHeader ReadJpegHeader(std::span<const std::uint8_t> data);

// Turns one row of CMYK ink amounts (4 bytes a pixel, 0 = no ink) into
// blue, green, red bytes. The colour engine supplies it; this layer only
// decodes.
using TCmykRowConverter =
    std::function<void(std::span<const std::uint8_t> cmyk, std::span<std::uint8_t> bgr, std::uint32_t width)>;

// Full size, floating-point inverse DCT, block smoothing and fancy
// upsampling. Colour files give pf24bit; grey files give pf8bit through the
// one-pass quantiser (236 levels, Floyd-Steinberg) with their grey palette.
// CMYK and YCCK files give pf24bit through cmyk, with the inverted inks of
// files carrying an Adobe marker turned back; without cmyk they raise the
// library's conversion error.
TDib DecodeJpeg(std::span<const std::uint8_t> data, const TCmykRowConverter* cmyk = nullptr);

// Decodes as DecodeJpeg does, but hands the rows over in bands instead of
// keeping the picture: sink(band, firstRow, count) gets rows firstRow..
// firstRow+count-1 as the first count rows of band (a surface of the
// picture's width and format, with the grey palette, reused for every band).
// Only the band is held to the surface limit. Answers the rows handed
// over: a colour picture whose data ends early may stop where every row
// left is mid-grey (all bytes 128), as a whole decode would make them.
// One-scan colour pictures of splitFromPixels and more are decoded by two
// threads (JpegDecodesInTwo), each handing over its own rows in order: the
// sink then must take rows in any order, and is called from both threads,
// one call at a time or, if calls say so, at once. The second decoder runs
// on thread when given (a thread of its own otherwise); where none can be
// had, one decoder does every row.
using TJpegBandSink = std::function<void(const TDib& band, std::uint32_t firstRow, std::uint32_t count)>;
enum class TJpegCalls { OneAtATime, TwoAtOnce };
inline constexpr std::uint64_t kSplitJpegFromPixels = second_thread::kJpegSplitFromPixels;
bool JpegDecodesInTwo(const TJpegHeader& header, std::uint64_t splitFromPixels = kSplitJpegFromPixels);
std::uint32_t DecodeJpegBands(std::span<const std::uint8_t> data, std::uint32_t bandRows, const TJpegBandSink& sink,
                              TJpegCalls calls = TJpegCalls::OneAtATime,
                              std::uint64_t splitFromPixels = kSplitJpegFromPixels, TSecondThread* thread = nullptr);

// Decodes a colour or grey picture in bands as DecodeJpegBands does on one
// thread, but at 1/reduction of its size (2, 4 or 8; 1 is the full size),
// made by the library inside the inverse DCT: much faster, and close to, not
// equal to, the full decode scaled down. Each side is ReducedJpegSide.
std::uint32_t ReducedJpegSide(std::uint32_t side, std::uint32_t reduction);
std::uint32_t DecodeReducedJpegBands(std::span<const std::uint8_t> data, std::uint32_t reduction,
                                     std::uint32_t bandRows, const TJpegBandSink& sink);

// Baseline JFIF from a pf24bit image: library defaults, floating-point DCT,
// quality with force_baseline. An empty image writes nothing at all. A
// colour profile goes into APP2 segments as the ICC-in-JPEG convention
// splits it; without one the output is what it always was. progressive
// adds the library's simple progression of scans.
void EncodeJpeg(const TDib& image, int quality, TStream& out, std::span<const std::uint8_t> profile = {},
                bool progressive = false);

// The ICC profile of a JPEG's APP2 segments, put together; empty when there
// is none or its chunks are incomplete. Never raises.
std::vector<std::uint8_t> ReadJpegIccProfile(std::span<const std::uint8_t> data);

}  // namespace velmora
