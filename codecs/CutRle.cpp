/*
 * Expands one run-length coded line per Unpack call and moves source on to the next line. The
 * input 05 00 83 07 02 01 02 00 writes 07 07 07 01 02 and moves source by 8.
 */
#include "codecs/CutRle.h"

#include <algorithm>
#include <span>

namespace velmora {

void TCUTRLEDecoder::Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                            std::int32_t unpackedSize) {
    const std::span<const std::uint8_t> in(source, static_cast<std::size_t>(std::max(packedSize, 0)));
    const std::span<std::uint8_t> out(target, static_cast<std::size_t>(std::max(unpackedSize, 0)));
    std::size_t pos = std::min<std::size_t>(2, in.size());  // the line's byte count
    std::size_t done = 0;
    while (pos < in.size()) {
        const std::uint8_t c = in[pos++];
        if (c == 0) {
            break;
        }
        const std::size_t n = c & 0x7Fu;
        // Once the row is full, room is 0 and packets write nothing, but the loop goes on to find
        // the end byte.
        const std::size_t room = out.size() - done;
        if ((c & 0x80) != 0) {
            if (pos == in.size()) {
                break;
            }
            const std::size_t take = std::min(n, room);
            std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(done), take, in[pos++]);
            done += take;
        } else {
            const std::size_t stored = std::min(n, in.size() - pos);
            const std::size_t take = std::min(stored, room);
            std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(pos), take, out.begin() + static_cast<std::ptrdiff_t>(done));
            // Advances by the bytes stored, not by those that fitted; otherwise dropped pixels
            // would be read as packet counts.
            pos += stored;
            done += take;
        }
    }
    source += pos;
    pixelsWritten_ = static_cast<std::uint32_t>(done);
}

void TCUTRLEDecoder::Pack(const std::uint8_t*, std::uint8_t*, std::uint32_t, std::uint32_t& bytesStored) {
    bytesStored = 0;
}

}  // namespace velmora
