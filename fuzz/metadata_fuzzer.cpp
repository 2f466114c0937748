// Bytes as a photo whose metadata is kept: Exiv2 reads them, the copy's
// edits run, and the result goes into a small JPEG. Any refusal must be one
// of ours (a problem text or EInvalidGraphic), never a crash.

#include <span>
#include <string>
#include <vector>

#include "fuzz/FuzzHarness.h"
#include "platform/JpegCodec.h"
#include "platform/Metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::uint8_t> copy = [] {
        velmora::TMemoryStream stream;
        velmora::EncodeJpeg(velmora::TDib::Create(8, 8, velmora::TPixelFormat::pf24bit), 50, stream);
        return std::vector<std::uint8_t>(stream.Bytes().begin(), stream.Bytes().end());
    }();
    std::string problem;
    const std::span<const std::uint8_t> bytes(data, size);
    // The same bytes as a whole file, and as the EXIF and XMP blocks a
    // reader hands over itself.
    velmora::TPhotoMetadata read[] = {
        velmora::TPhotoMetadata::ReadFromBytes(bytes, problem),
        velmora::TPhotoMetadata::FromBlocks(bytes, {}, problem),
        velmora::TPhotoMetadata::FromBlocks({}, std::string(bytes.begin(), bytes.end()), problem),
    };
    for (velmora::TPhotoMetadata& metadata : read) {
        (void)metadata.Edit({false, true, 8, 8});
        velmora::fuzz::Guarded([&] {
            (void)metadata.EmbedInto(copy);
            (void)metadata.ExifBlock();
            (void)metadata.XmpPacket();
        });
    }
    return 0;
}
