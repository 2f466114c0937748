/*
 * Unpacks and packs Targa run-length data in whole pixels. Unpack moves source past what it used
 * and keeps an unfinished packet in pendingCount_, pendingRun_ and runValue_, so a packet that
 * crosses a row goes on in the next call; calls must therefore follow the order of the data. Pack
 * keeps no such state: its packets begin and end within one call.
 */
#include "codecs/TargaRle.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace velmora {
namespace {

std::size_t BytesPerPixel(std::uint8_t pixelDepth) {
    switch (pixelDepth) {
        case 8: return 1;
        case 15:
        case 16: return 2;
        case 24: return 3;
        case 32: return 4;
        // A pixel size of 0 marks an unsupported depth; Unpack and Pack then return without
        // writing pixels.
        default: return 0;
    }
}

constexpr std::uint32_t kMaxPacketPixels = 128;

}  // namespace

TTargaRLEDecoder::TTargaRLEDecoder(std::uint8_t pixelDepth)
    : pixelDepth_(pixelDepth), pixelBytes_(BytesPerPixel(pixelDepth)) {}

std::size_t TTargaRLEDecoder::MaxPackedSize(std::uint32_t count) const {
    // Raw pixels plus one count byte for each started group of 128: 300 pixels of 3 bytes give 900
    // + 3 = 903.
    return std::size_t{count} * pixelBytes_ + (std::size_t{count} + kMaxPacketPixels - 1) / kMaxPacketPixels;
}

void TTargaRLEDecoder::Unpack(const std::uint8_t*& source, std::uint8_t*& target,
                              std::int32_t packedSize, std::int32_t unpackedSize) {
    pixelsWritten_ = 0;
    if (pixelBytes_ == 0 || unpackedSize <= 0) {
        return;
    }
    const std::span<const std::uint8_t> in(source, static_cast<std::size_t>(std::max(packedSize, 0)));
    const auto count = static_cast<std::uint32_t>(unpackedSize);
    const std::span<std::uint8_t> out(target, std::size_t{count} * pixelBytes_);
    const std::size_t pb = pixelBytes_;
    std::size_t pos = 0;
    std::uint32_t done = 0;
    while (done < count) {
        if (pendingCount_ == 0) {
            if (pos == in.size()) {
                break;
            }
            const std::uint8_t c = in[pos];
            pendingRun_ = (c & 0x80) != 0;
            if (pendingRun_) {
                // pos still stands on the count byte, so the break leaves source there with
                // pendingCount_ at 0, and a later call reads the packet from its start.
                if (in.size() - pos < 1 + pb) {
                    break;  // the run's value is cut off: the data has ended
                }
                std::memcpy(runValue_.data(), in.data() + pos + 1, pb);
                pos += 1 + pb;
            } else {
                ++pos;
            }
            // The low 7 bits hold the count less one: 0x82 starts a run of 3 pixels, 0x02 a packet
            // of 3 literal ones.
            pendingCount_ = (c & 0x7Fu) + 1;
        }
        std::uint32_t take = std::min(pendingCount_, count - done);
        std::uint8_t* at = out.data() + std::size_t{done} * pb;
        if (pendingRun_) {
            for (std::uint32_t i = 0; i < take; ++i, at += pb) {
                std::memcpy(at, runValue_.data(), pb);
            }
        } else {
            // Only whole pixels are taken: 7 bytes left at 3 bytes per pixel give 2, and the last
            // byte stays unread. What the packet still owes remains in pendingCount_.
            take = std::min<std::uint32_t>(take, static_cast<std::uint32_t>((in.size() - pos) / pb));
            if (take == 0) {
                break;
            }
            std::memcpy(at, in.data() + pos, std::size_t{take} * pb);
            pos += std::size_t{take} * pb;
        }
        done += take;
        pendingCount_ -= take;
    }
    // Only source moves; target stays put, and progress on the output is told by pixelsWritten_.
    source += pos;
    pixelsWritten_ = done;
}

void TTargaRLEDecoder::Pack(const std::uint8_t* source, std::uint8_t* target, std::uint32_t count,
                            std::uint32_t& bytesStored) {
    bytesStored = 0;
    if (pixelBytes_ == 0 || count == 0) {
        return;
    }
    const std::size_t pb = pixelBytes_;
    const std::span<const std::uint8_t> in(source, std::size_t{count} * pb);
    const std::span<std::uint8_t> out(target, MaxPackedSize(count));
    const auto same = [&](std::uint32_t a, std::uint32_t b) {
        return std::memcmp(in.data() + a * pb, in.data() + b * pb, pb) == 0;
    };
    std::size_t pos = 0;
    std::uint32_t i = 0;
    while (i < count) {
        std::uint32_t run = 1;
        while (i + run < count && run < kMaxPacketPixels && same(i, i + run)) {
            ++run;
        }
        // At the start of a packet even a pair becomes a run: with 1-byte pixels it takes 2 bytes,
        // no more than the raw pixels.
        if (run >= 2) {
            out[pos] = static_cast<std::uint8_t>(0x80 | (run - 1));
            std::memcpy(out.data() + pos + 1, in.data() + i * pb, pb);
            pos += 1 + pb;
            i += run;
            continue;
        }
        // Literal pixels up to the next run of three: splitting a literal
        // packet for a pair would cost more than MaxPackedSize allows.
        const std::uint32_t start = i;
        while (i < count && i - start < kMaxPacketPixels &&
               !(i + 2 < count && same(i, i + 1) && same(i, i + 2))) {
            ++i;
        }
        // n is at least 1, because a run of 1 means pixel i is the last or differs from the next,
        // so the search steps past it and n - 1 cannot wrap.
        const std::uint32_t n = i - start;
        out[pos] = static_cast<std::uint8_t>(n - 1);
        std::memcpy(out.data() + pos + 1, in.data() + start * pb, n * pb);
        pos += 1 + n * pb;
    }
    bytesStored = static_cast<std::uint32_t>(pos);
}

}  // namespace velmora
