/*
 * Turns one velmora-cli command line into work and an exit status. RunCommandLine answers help and
 * version itself and passes scale, decode and info on, turning what they throw into a line on err.
 * Decode and info both load through TPipeline::LoadImage, but decode also hands it a TPpmRows
 * sink, so rows can reach the output during the load. When the picture still holds a bitmap after
 * the load, decode writes that bitmap whole instead. Both ways use PpmHeader and SwapToRgb and so
 * give the same file layout.
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <ostream>
#include <string_view>

#include "app/Pipeline.h"
#include "imaging/PixelConversion.h"
#include "platform/Checked.h"
#include "platform/RowSink.h"
#include "app/ScaleCommand.h"
#include "color/IccProfile.h"
#include "formats/ReaderBase.h"
#include "formats/Registry.h"
#include "platform/Exceptions.h"
#include "platform/SafeFile.h"
#include "platform/Text.h"

namespace velmora {
namespace {

std::string UsageText() {
    return std::string("Usage:\n") + ScaleUsage +
           "  velmora-cli decode INPUT OUTPUT.ppm\n"
           "      Loads INPUT as the scaler would and writes it as a binary PPM.\n"
           "  velmora-cli info INPUT\n"
           "      Shows the reader chosen for INPUT and the image properties it reports.\n"
           "  velmora-cli --help | --version\n"
           "\n"
           "Exit status: 0 success, 1 an error occurred, 2 some file was not an image or the\n"
           "command line is wrong (then nothing is touched).\n";
}

constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitNotAnImage = 2;
// Has the same value as kExitNotAnImage, so for decode and info the status does not tell the two
// apart; the stream does, as usage problems go to err and "is not an image file" goes to out.
constexpr int kExitUsage = 2;

// One line, before any file is touched; --help has the rest.
int Usage(std::ostream& err, const std::string& problem) {
    err << "velmora-cli: " << problem << '\n';
    return kExitUsage;
}

// The length varies with the digits: 640 x 480 gives 15 bytes, 100 x 50 gives 14. Row offsets
// therefore have to be counted from the header actually written.
std::string PpmHeader(std::uint32_t width, std::uint32_t height) {
    return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
}

// Blue, green, red to red, green, blue.
void SwapToRgb(std::span<std::uint8_t> pixels) {
    // Testing x + 2 against the size leaves an incomplete last pixel alone and skips an empty
    // span; size() - 2 would wrap round for spans shorter than two bytes.
    for (std::size_t x = 0; x + 2 < pixels.size(); x += 3) {
        std::swap(pixels[x], pixels[x + 2]);
    }
}

// Needs a pf24bit bitmap, as it reads three bytes for each pixel of a scan line. It writes from
// the stream's current position, so the caller converts and rewinds first.
void WritePpm(const TBitmap& bitmap, TStream& stream) {
    const std::string header =
        PpmHeader(static_cast<std::uint32_t>(bitmap.Width()), static_cast<std::uint32_t>(bitmap.Height()));
    stream.WriteBuffer(header.data(), header.size());
    // PPM rows have no padding, so just width * 3 bytes of a scan line are taken. Swapping in this
    // copy leaves the bitmap's own pixels unchanged.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(bitmap.Width()) * 3);
    for (int y = 0; y < bitmap.Height(); ++y) {
        std::copy_n(bitmap.ScanLine(y), rgb.size(), rgb.begin());
        SwapToRgb(rgb);
        stream.WriteBuffer(rgb.data(), rgb.size());
    }
}

// Writes each row at its place in the file as the reader finishes it, in
// whatever order that is, so the picture is never held whole. Pictures
// beyond the surface limit are left to the whole-surface way, which refuses
// them as it always has.
class TPpmRows final : public TRowSink {
public:
    explicit TPpmRows(TStream& stream) : stream_(stream) {}

    bool BeginRows(std::uint32_t width, std::uint32_t height) override {
        // Widened before multiplying: 65536 x 65536 would come to 0 in 32 bits and pass the limit.
        // The refusal comes before the stream is touched.
        if (std::uint64_t{width} * height > kMaxSurfacePixels) {
            return false;
        }
        const std::string header = PpmHeader(width, height);
        stream_.SetPosition(0);
        stream_.WriteBuffer(header.data(), header.size());
        // The fields set from here on are what TakeRows, EndRows and WriteRow work with, so none
        // of those may be called before BeginRows has returned true.
        dataStart_ = static_cast<std::int64_t>(header.size());
        rowBytes_ = std::size_t{width} * 3;
        written_.assign(height, false);
        row_.resize(rowBytes_);
        return true;
    }

    // bandRow counts rows within band, firstRow rows of the picture. With bandRow 0, firstRow 16
    // and count 8, band rows 0 to 7 become picture rows 16 to 23.
    void TakeRows(const TDib& band, std::uint32_t bandRow, std::uint32_t firstRow, std::uint32_t count) override {
        const TRowWidener widener(band);
        for (std::uint32_t i = 0; i < count; ++i) {
            widener.Widen(bandRow + i, row_.data());
            SwapToRgb(row_);
            WriteRow(firstRow + i);
        }
    }

    // Fills the rows that were not delivered with row 0 of blank, so the file has no gaps and its
    // full length. One conversion is enough, because WriteRow leaves row_ as it is.
    void EndRows(const TDib& blank) override {
        TRowWidener(blank).Widen(0, row_.data());
        SwapToRgb(row_);
        for (std::uint32_t y = 0; y < written_.size(); ++y) {
            if (!written_[y]) {
                WriteRow(y);
            }
        }
    }

private:
    void WriteRow(std::uint32_t y) {
        // For 100 x 50 the header has 14 bytes and a row 300, so row 2 starts at 14 + 600 = 614.
        // The product is formed in std::size_t because 32 bits could overflow for large pictures.
        stream_.SetPosition(dataStart_ + static_cast<std::int64_t>(std::size_t{y} * rowBytes_));
        stream_.WriteBuffer(row_.data(), row_.size());
        written_[y] = true;
    }

    TStream& stream_;
    std::int64_t dataStart_ = 0;
    std::size_t rowBytes_ = 0;
    std::vector<bool> written_;
    std::vector<std::uint8_t> row_;
};

// Raised inside the write of the output to drop it: the input is no image.
struct TNotAnImage {};

int RunDecode(const std::vector<std::string>& args, const TFileFormatList* registry, std::ostream& out,
              std::ostream& err) {
    // args still holds the command at index 0, so INPUT is args[1] and the output args[2].
    if (args.size() != 3) {
        return Usage(err, "decode needs INPUT and OUTPUT.ppm");
    }
    TPicture picture;
    try {
        // The load runs inside the callback because the sink needs the open output stream.
        // TNotAnImage does not derive from std::exception, so the handler in RunCommandLine would
        // miss it and it has to be caught here.
        WriteFileReplacing(args[2], [&](TStream& stream) {
            TPpmRows rows(stream);
            if (!TPipeline::LoadImage(registry, args[1], picture, nullptr, &rows)) {
                throw TNotAnImage{};
            }
            for (const std::string& warning : picture.Graphic()->LoadWarnings()) {
                err << "Warning: " << warning << '\n';
            }
            if (picture.Bitmap().Empty()) {
                return;  // the rows are written
            }
            TBitmap& bitmap = picture.Bitmap();
            bitmap.SetPixelFormat(TPixelFormat::pf24bit);
            stream.SetPosition(0);
            WritePpm(bitmap, stream);
        });
    } catch (const TNotAnImage&) {
        out << args[1] << " is not an image file\n";
        return kExitNotAnImage;
    }
    return kExitOk;
}

const char* PixelFormatName(TPixelFormat format) {
    // Indexed by the enumerator's value, so the order must follow the declaration of TPixelFormat.
    static const char* const names[] = {"pf1bit",  "pf4bit",  "pf8bit",  "pf15bit",
                                        "pf16bit", "pf24bit", "pf32bit", "pfCustom"};
    return names[static_cast<std::size_t>(format)];
}

void PrintProperties(const TImageProperties& p, std::ostream& out) {
    out << "Width: " << p.Width << '\n'
        << "Height: " << p.Height << '\n'
        << "ColorModel: " << ColorModelName(p.ColorModel) << '\n'
        << "SampleBits: " << int{p.SampleBits} << '\n'
        << "SampleCount: " << int{p.SampleCount} << '\n'
        << "PixelBits: " << int{p.PixelBits} << '\n'
        << "CompressionKind: " << CompressionKindName(p.CompressionKind) << '\n'
        << "Gamma: " << p.Gamma << '\n';
    // From here on a line appears just for values that are set, so whoever parses the output must
    // allow for its absence. A resolution known on one axis alone is still shown, with 0 for the
    // other.
    if (p.FormatVersion != 0) out << "FormatVersion: " << p.FormatVersion << '\n';
    if (p.ResolutionX != 0 || p.ResolutionY != 0) {
        out << "Resolution: " << p.ResolutionX << " x " << p.ResolutionY << '\n';
    }
    if (p.IsInterlaced) out << "Interlaced: yes\n";
    if (p.AlphaPresent) out << "Alpha: yes\n";
    if (p.CameraOrientation != 0) out << "Orientation: " << int{p.CameraOrientation} << '\n';
    if (p.Flags.Bits() != 0) out << "Flags: " << int{p.Flags.Bits()} << '\n';
}

// The profile's own description, or what keeps it from being one.
std::string ProfileSummary(const std::vector<std::uint8_t>& profile) {
    if (profile.empty()) {
        return "none";
    }
    const TProfileFacts facts = InspectProfile(profile);
    if (facts.Space == TProfileSpace::Unreadable) {
        return "unreadable (" + facts.Problem + ")";
    }
    return facts.Description.empty() ? "unnamed" : facts.Description;
}

int RunInfo(const std::vector<std::string>& args, const TFileFormatList* registry, std::ostream& out,
            std::ostream& err) {
    if (args.size() != 2) {
        return Usage(err, "info needs INPUT");
    }
    TPicture picture;
    std::string reader;
    // Unlike decode, this passes no sink: the pixel format printed below is read from the
    // picture's bitmap.
    if (!TPipeline::LoadImage(registry, args[1], picture, &reader)) {
        out << args[1] << " is not an image file\n";
        return kExitNotAnImage;
    }
    out << "Reader: " << reader << '\n';
    if (const auto* ez = dynamic_cast<const TVuvaradEzGraphic*>(picture.Graphic())) {
        PrintProperties(ez->ImageInfo, out);
    } else {
        out << "Width: " << picture.Width() << '\n' << "Height: " << picture.Height() << '\n';
    }
    out << "PixelFormat: " << PixelFormatName(picture.Bitmap().PixelFormat()) << '\n';
    out << "ColourProfile: " << ProfileSummary(picture.Graphic()->ColourProfile()) << '\n';
    return kExitOk;
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& args, const TFileFormatList* registry, std::ostream& out,
                   std::ostream& err) {
    if (args.empty()) {
        return Usage(err, "no command given");
    }
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        out << UsageText();
        return kExitOk;
    }
    if (command == "--version") {
        out << "velmora-cli " << VELMORA_VERSION << '\n';
        return kExitOk;
    }
    // EUsage is caught ahead of the general handler because it must end in the usage status, 2,
    // while other exceptions end in 1.
    try {
        if (command == "scale") return RunScale(args, registry, out, err);
        if (command == "decode") return RunDecode(args, registry, out, err);
        if (command == "info") return RunInfo(args, registry, out, err);
    } catch (const EUsage& e) {
        return Usage(err, e.what());
    } catch (const std::exception& e) {
        // decode and info name their INPUT, as scale names each FILE.
        err << args[1] << ": " << ErrorBoxText(e.what()) << '\n';
        return kExitError;
    }
    return Usage(err, "unknown command " + command);
}

}  // namespace velmora
