// PCX run-length data -> bytes. Bytes 0-1 give the unpacked size, the rest
// is the packed data. The target is sized exactly so that any write beyond
// it is a sanitizer report. The same data fed in pieces and expanded in rows
// (both sized from the unpacked size) must give the same bytes.

#include <algorithm>
#include <vector>

#include "codecs/PcxRle.h"
#include "fuzz/FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::size_t unpacked = data[0] | (data[1] << 8);
    const std::span<const std::uint8_t> packed(data + 2, size - 2);
    velmora::fuzz::Guarded([&] {
        std::vector<std::uint8_t> target(unpacked);
        const std::size_t written = velmora::TPCXRLEDecoder::Decode(packed, target);
        if (written > target.size()) {
            __builtin_trap();
        }
        const std::size_t pieceSize = 1 + unpacked % 7;
        const std::size_t rowSize = 1 + unpacked / 7 % 13;
        std::span<const std::uint8_t> left = packed;
        velmora::TPCXRLERowReader reader(
            [&](std::span<std::uint8_t> piece) {
                const std::size_t count = std::min(piece.size(), left.size());
                std::copy_n(left.begin(), count, piece.begin());
                left = left.subspan(count);
                return count;
            },
            pieceSize);
        std::vector<std::uint8_t> rows(unpacked);
        std::size_t out = 0;
        while (out < rows.size()) {
            const auto row = std::span(rows).subspan(out, std::min(rowSize, rows.size() - out));
            const std::size_t got = reader.Next(row);
            out += got;
            if (got < row.size()) {
                break;
            }
        }
        if (out != written || !std::equal(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(out), target.begin())) {
            __builtin_trap();
        }
    });
    return 0;
}
