#include "formats/tiff/TiffDecoders.h"

#include "codecs/LZ77Decoder.h"
#include "codecs/PackbitsDecoder.h"
#include "codecs/TiffLzw.h"
#include "formats/Messages.h"
#include "formats/tiff/TiffDirectory.h"
#include "platform/Exceptions.h"

namespace velmora {

namespace {

constexpr const char* kShortName = "TIF/TIFF";

[[noreturn]] void RaiseUnsupportedCompression() {
    throw EInvalidGraphic(msg::UnsupportedFeature, {msg::CompressionSchemeIs, kShortName});
}

}  // namespace

std::unique_ptr<TDecoder> CreateStripDecoder(TImageProperties& info, const TTiffDirectory& /*directory*/) {
    switch (info.CompressionKind) {
        case CompressionKind::None: return nullptr;
        case CompressionKind::PackBits: return std::make_unique<TPackbitsRLEDecoder>();
        case CompressionKind::Lzw: return std::make_unique<TTIFFLZWDecoder>();
        case CompressionKind::Deflate:
            return std::make_unique<TLZ77Decoder>(TLZ77Decoder::PartialFlush, /*resetEachCall=*/true);
        // Fax (FaxRle, Fax3, FaxRleWord), Jpeg and Thunderscan join here.
        default: RaiseUnsupportedCompression();
    }
}

bool ReversesFillOrderFirst(CompressionKind kind) {
    return kind != CompressionKind::Jpeg && kind != CompressionKind::OldJpeg;
}

}  // namespace velmora
