// Inflate decoder driven as its readers drive it. The first byte picks the
// flush value, ResetEachCall and the piece sizes; the rest is the stream,
// fed in pieces into a bounded output buffer until it ends or fails.

#include <algorithm>
#include <vector>

#include "codecs/LZ77Decoder.h"
#include "fuzz/FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::uint8_t control = data[0];
    const int flush = (control & 1) ? velmora::TLZ77Decoder::FinishFlush : velmora::TLZ77Decoder::PartialFlush;
    const bool reset = (control & 2) != 0;
    const std::size_t inPiece = std::size_t{1} << ((control >> 2) & 7);       // 1..128 bytes
    const std::size_t outPiece = std::size_t{1} << (((control >> 5) & 7) + 4);  // 16..2048 bytes
    const std::span<const std::uint8_t> input(data + 1, size - 1);

    velmora::fuzz::Guarded([&] {
        velmora::TLZ77Decoder decoder(flush, reset);
        decoder.BeginUnpack();
        std::vector<std::uint8_t> output(64 * 1024);
        std::size_t consumed = 0;
        std::size_t produced = 0;
        while (consumed < input.size() && produced < output.size()) {
            const std::size_t packed = std::min(inPiece, input.size() - consumed);
            const std::size_t wanted = std::min(outPiece, output.size() - produced);
            const std::uint8_t* source = input.data() + consumed;
            std::uint8_t* target = output.data() + produced;
            decoder.Unpack(source, target, static_cast<std::int32_t>(packed), static_cast<std::int32_t>(wanted));
            const auto used = static_cast<std::size_t>(source - (input.data() + consumed));
            const auto made = static_cast<std::size_t>(target - (output.data() + produced));
            if (used > packed || made > wanted || decoder.InputLeft() != packed - used ||
                decoder.OutputLeft() > wanted) {
                __builtin_trap();  // the cursors left the ranges they were given
            }
            consumed += used;
            produced += made;
            if (decoder.InflateStatus() != velmora::TLZ77Decoder::StatusOk && !reset) {
                break;
            }
            if (used == 0 && made == 0) {
                break;
            }
        }
        decoder.EndUnpack();
    });
    return 0;
}
