// The Photo-CD reader. Real files hold their image at 196 KiB and more, past
// what the fuzzer writes, so the input is laid into one: byte 0 gives the
// rotation (bits 0-1), an overview pack (bit 2) and whether the file ends
// with the input (bit 3) or is filled to full length by repeating it; the
// rest, repeated, fills the file before the signature and rotation go in.

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/pcd/Pcd.h"
#include "fuzz/FuzzHarness.h"
#include "platform/Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    constexpr std::size_t kSector = 2048;
    const std::uint8_t control = data[0];
    const bool overview = (control & 4) != 0;
    const std::span<const std::uint8_t> body(data + 1, size - 1);
    const std::size_t dataStart = (overview ? 5 : 96) * kSector;
    const std::size_t full = dataStart + (overview ? 192 * 128 : 768 * 512) * 3 / 2;
    const std::size_t length = (control & 8) != 0 ? std::min(full, dataStart + body.size()) : full;

    std::vector<std::uint8_t> file(length);
    for (std::size_t i = 0; i < length; ++i) {
        file[i] = body[i % body.size()];
    }
    if (overview) {
        std::memcpy(file.data(), "PCD_OPA", 7);
    } else {
        std::memcpy(file.data() + kSector, "PCD", 3);
    }
    file[3586] = static_cast<std::uint8_t>(control & 3);

    velmora::TMemoryStream stream(std::move(file));
    velmora::fuzz::Guarded([&] {
        velmora::TPCDGraphic reader;
        reader.LoadFromStream(stream);
    });
    return 0;
}
