// PackBits decoder: the first two bytes give the output size (up to 64 KiB),
// the rest is packed data decoded into exactly that room.

#include <vector>

#include "codecs/PackbitsDecoder.h"
#include "fuzz/FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::size_t room = std::size_t{data[0]} | (std::size_t{data[1]} << 8);
    velmora::fuzz::Guarded([&] {
        std::vector<std::uint8_t> output(room);
        const std::uint8_t* source = data + 2;
        std::uint8_t* target = output.data();
        velmora::TPackbitsRLEDecoder decoder;
        decoder.BeginUnpack();
        decoder.Unpack(source, target, static_cast<std::int32_t>(size - 2), static_cast<std::int32_t>(room));
        decoder.EndUnpack();
    });
    return 0;
}
