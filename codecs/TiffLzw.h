#pragma once
// LZW as TIFF strips use it: codes of 9 to 12 bits packed most significant
// bit first, the width growing one code early (at 511, 1023 and 2047), with
// a clear code 256 and an end code 257. Every Unpack decodes one strip from
// a fresh table.
//
// Hostile data cannot leave the 4096-entry table or the 4096-byte string
// stack: a code above the next free one is dropped, as is a first code that
// is not a single byte, and a string is cut where the output ends. The
// decoder never raises.

#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/Decoder.h"

namespace velmora {

class TTIFFLZWDecoder final : public TDecoder {
public:
    // Decodes at most packedSize bytes into at most unpackedSize bytes; leaves
    // both cursors where they were.
    void Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                std::int32_t unpackedSize) override;
    void Pack(const std::uint8_t*, std::uint8_t*, std::uint32_t, std::uint32_t& bytesStored) override {
        bytesStored = 0;
    }

    // The same on spans; answers how many bytes were written.
    static std::size_t Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target);

    // Data of the pre-5.0 writers packs codes least significant bit first; its
    // leading clear code shows as the bytes 00 and xxxxxxx1. Such strips would
    // decode to garbage here.
    static bool IsOldStyle(std::span<const std::uint8_t> strip) {
        return strip.size() >= 2 && strip[0] == 0 && (strip[1] & 1) != 0;
    }
};

}  // namespace velmora
