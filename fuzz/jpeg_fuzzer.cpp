// The JPEG codec's banded decode, as the pipeline runs it: every input is
// decoded by one decoder and by two sharing the picture (the lower one
// skipping to its rows), and both must hand over the same rows, each once,
// and end the same way. Pictures past a few megapixels are only decoded by
// one (their skip would not fit the fuzzer's time).

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/FuzzHarness.h"
#include "platform/JpegCodec.h"

namespace {

struct TOutcome {
    std::vector<std::uint8_t> Rows;
    std::vector<int> Given;
    std::uint32_t Count = 0;
    std::string Error;
};

TOutcome Decode(std::span<const std::uint8_t> data, const velmora::TJpegHeader& header, velmora::TJpegCalls calls,
                std::uint64_t splitFromPixels) {
    TOutcome outcome;
    const std::size_t rowBytes = std::size_t{header.Width} * 3;
    outcome.Rows.assign(rowBytes * header.Height, 0);
    outcome.Given.assign(header.Height, 0);
    try {
        outcome.Count = velmora::DecodeJpegBands(
            data, 16,
            [&](const velmora::TDib& band, std::uint32_t firstRow, std::uint32_t count) {
                for (std::uint32_t i = 0; i < count; ++i) {
                    if (firstRow + i >= header.Height || band.LineBytes() > rowBytes) {
                        std::abort();  // a row outside the picture
                    }
                    std::copy_n(band.Row(i), band.LineBytes(), &outcome.Rows[(firstRow + i) * rowBytes]);
                    ++outcome.Given[firstRow + i];
                }
            },
            calls, splitFromPixels);
    } catch (const velmora::Exception& e) {
        outcome.Error = e.Message();
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    velmora::TJpegHeader header;
    try {
        header = velmora::ReadJpegHeader(bytes);
    } catch (const velmora::Exception&) {
        return 0;
    }
    if (std::uint64_t{header.Width} * header.Height > (std::uint64_t{1} << 22)) {
        velmora::fuzz::Guarded([&] { velmora::DecodeJpegBands(bytes, 16, [](const velmora::TDib&, std::uint32_t, std::uint32_t) {}); });
        return 0;
    }
    const TOutcome alone = Decode(bytes, header, velmora::TJpegCalls::OneAtATime, std::numeric_limits<std::uint64_t>::max());
    const TOutcome shared = Decode(bytes, header, velmora::TJpegCalls::TwoAtOnce, 0);
    for (const int given : alone.Given) {
        if (given > 1) {
            std::abort();  // a row handed over twice
        }
    }
    if (alone.Error != shared.Error || alone.Count != shared.Count || alone.Given != shared.Given ||
        alone.Rows != shared.Rows) {
        std::abort();
    }
    velmora::fuzz::Guarded([&] { velmora::DecodeJpeg(bytes); });
    return 0;
}
