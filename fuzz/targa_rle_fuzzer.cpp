// Targa run-length packets: byte 0 picks the pixel depth, bytes 1-2 the row
// width; the rest is packet data, decoded row after row as the reader does.
// Every complete row must also survive Pack followed by Unpack.

#include <algorithm>
#include <vector>

#include "codecs/TargaRle.h"
#include "fuzz/FuzzHarness.h"

// Decodes packet data one row at a time, then packs each complete row and unpacks it again. One
// decoder serves the whole input, so whatever state a row leaves in it meets the next row, while
// the round trip ends in a new one each time. Exactly three bytes of input leave no packet data,
// and the loop is not entered.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    static constexpr std::uint8_t kDepths[] = {8, 15, 16, 24, 32, 12};
    const std::uint8_t depth = kDepths[data[0] % std::size(kDepths)];
    // Adding 1 after the remainder keeps the width within 1 to 4096: bytes FF FF give 65535, then
    // 4095, then 4096.
    const std::uint32_t width = (data[1] | (data[2] << 8u)) % 4096 + 1;
    velmora::fuzz::Guarded([&] {
        velmora::TTargaRLEDecoder decoder(depth);
        velmora::TTargaRLEDecoder codec(depth);
        std::vector<std::uint8_t> row(std::size_t{width} * decoder.PixelBytes());
        std::vector<std::uint8_t> packed(codec.MaxPackedSize(width));
        std::vector<std::uint8_t> again(row.size());
        const std::uint8_t* source = data + 3;
        const std::uint8_t* const end = data + size;
        for (int rows = 0; source < end && rows < 4096; ++rows) {
            const std::uint8_t* before = source;
            std::uint8_t* target = row.data();
            decoder.Unpack(source, target, static_cast<std::int32_t>(end - source), static_cast<std::int32_t>(width));
            if (source < before || source > end) {
                __builtin_trap();
            }
            // A short row ends the run before Pack, since the rest of the buffer still holds zeros
            // or an earlier row's pixels.
            if (decoder.PixelsWritten() < width) {
                break;
            }
            std::uint32_t stored = 0;
            codec.Pack(row.data(), packed.data(), width, stored);
            if (stored > packed.size()) {
                __builtin_trap();
            }
            const std::uint8_t* packedSource = packed.data();
            std::uint8_t* againTarget = again.data();
            velmora::TTargaRLEDecoder check(depth);
            check.Unpack(packedSource, againTarget, static_cast<std::int32_t>(stored), static_cast<std::int32_t>(width));
            // Unpack advances packedSource, so this also demands that it consumed exactly the
            // stored bytes.
            if (again != row || packedSource != packed.data() + stored) {
                __builtin_trap();
            }
        }
    });
    return 0;
}
