/*
 * Gives format readers their common ground: a probe that fills ImageInfo, the opening of a load,
 * progress reports and byte-order helpers. BeginLoad sets the order: it drops the old image, notes
 * where the stream stands, probes, rewinds and announces the start, after which a reader reports
 * its rows and then the end. The default content test and probe both answer false, so a load goes
 * on only with a probe that a derived reader supplies.
 */
#include "formats/EzGraphic.h"

#include <algorithm>
#include <cstdint>

#include "color/ColorManager.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace velmora {

const TGraphicClass TVuvaradEzGraphic::Class{"TVuvaradEzGraphic", &TBitmap::Class, nullptr,
                                             &TVuvaradEzGraphic::AcceptsStream};

const char* CompressionKindName(CompressionKind kind) {
    // Indexed by the enumerator's value, so the order here must follow CompressionKind. With 23
    // names the last valid index is 22; a value past it gives "?".
    static const char* const names[] = {"Unknown",  "None",      "Rle",      "PackBits", "Lzw",       "Fax3",
                                        "FaxRle",   "Fax4",      "FaxRleWord", "Deflate", "Jpeg",     "OldJpeg",
                                        "Thunderscan", "Next",   "It8CtPad", "It8Lw",    "It8Mp",     "It8Bl",
                                        "PixarFilm", "PixarLog", "Dcs",      "Jbig",     "PcdHuffman"};
    const auto i = static_cast<std::size_t>(kind);
    return i < std::size(names) ? names[i] : "?";
}

const char* ColorModelName(ColorModel model) {
    static const char* const names[] = {"Unknown", "Indexed", "Gray", "GrayAlpha", "Rgb",    "Rgba",    "Bgr",
                                        "Bgra",    "Cmy",     "Cmyk", "CieLab",    "YCbCr", "PhotoYcc"};
    const auto i = static_cast<std::size_t>(model);
    return i < std::size(names) ? names[i] : "?";
}

TVuvaradEzGraphic::TVuvaradEzGraphic() : pixelConverter_(std::make_unique<TColorManager>()) {}

// Defined here because deleting through the unique_ptr needs TColorManager as a complete type.
TVuvaradEzGraphic::~TVuvaradEzGraphic() = default;

bool TVuvaradEzGraphic::AcceptsFile(const TGraphicClass& readerClass, const std::string& fileName) {
    TFileStream stream(fileName, TFileMode::fmOpenRead);
    // A class without a content test counts as refusing the file.
    return readerClass.AcceptsStream != nullptr && readerClass.AcceptsStream(stream);
}

bool TVuvaradEzGraphic::AcceptsStream(TStream&) {
    return false;
}

bool TVuvaradEzGraphic::ProbeProperties(TStream&, std::uint32_t) {
    ImageInfo = TImageProperties{};
    ImageInfo.Gamma = 1.0f;
    return false;
}

void TVuvaradEzGraphic::Assign(const TGraphic& source) {
    if (&source == this) {
        return;
    }
    // A source that is no reader carries no ImageInfo, so this object keeps its own.
    if (const auto* reader = dynamic_cast<const TVuvaradEzGraphic*>(&source)) {
        ImageInfo = reader->ImageInfo;
    }
    TBitmap::Assign(source);
}

void TVuvaradEzGraphic::RaiseGraphicError(const std::string& message) {
    throw EInvalidGraphic(message);
}

void TVuvaradEzGraphic::RaiseFormatError(std::string_view pattern, std::initializer_list<TFormatArg> args) {
    throw EInvalidGraphic(pattern, args);
}

bool TVuvaradEzGraphic::BeginLoad(TStream& stream, const char* stage) {
    ReleaseImage();
    LoadStream = &stream;
    // The picture may begin in the middle of a stream, so the rewind goes back to this position
    // and not to 0.
    LoadOrigin = stream.Position();
    if (!ProbeProperties(stream, 0)) {
        return false;
    }
    stream.SetPosition(LoadOrigin);
    ProgressArea = {0, 0, static_cast<std::int32_t>(std::min<std::uint32_t>(ImageInfo.Width, INT32_MAX)), 1};
    StartProgress(stage);
    return true;
}

void TVuvaradEzGraphic::StartProgress(const char* message) {
    Progress(TProgressStage::psStarting, 0, false, ProgressArea, message);
}

void TVuvaradEzGraphic::RowProgress(std::uint32_t row, std::uint32_t height) {
    // The product is taken in 64 bits, since row * 100 passes 32 bits from about 43 million rows
    // on. Row 1 of 3 gives 33.
    const auto percent = height == 0 ? 0 : static_cast<std::uint8_t>(std::uint64_t{row} * 100 / height);
    Progress(TProgressStage::psRunning, percent, false, ProgressArea, "");
    ++ProgressArea.Top;
    ++ProgressArea.Bottom;
}

void TVuvaradEzGraphic::EndProgress() {
    Progress(TProgressStage::psEnding, 0, false, ProgressArea, "");
}

void ReverseWordBytes(std::span<std::uint8_t> data, std::size_t count) {
    // Cuts count to the whole words present: 5 bytes hold 2 words, and the last byte stays as it
    // is.
    count = std::min(count, data.size() / 2);
    for (std::size_t i = 0; i < count; ++i) {
        std::swap(data[2 * i], data[2 * i + 1]);
    }
}

void ReverseLongBytes(std::span<std::uint8_t> data, std::size_t count) {
    count = std::min(count, data.size() / 4);
    for (std::size_t i = 0; i < count; ++i) {
        std::swap(data[4 * i], data[4 * i + 3]);
        std::swap(data[4 * i + 1], data[4 * i + 2]);
    }
}

std::uint32_t ReverseLong(std::uint32_t value) {
    return __builtin_bswap32(value);
}

}  // namespace velmora
