#include "app/CommandLine.h"

#include <ostream>
#include <string_view>

#include "app/Pipeline.h"
#include "app/ScaleCommand.h"
#include "formats/EzGraphic.h"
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
           "Exit status: 0 success, 2 some file was not an image, 1 an error occurred.\n";
}

constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitNotAnImage = 2;

int Usage(std::ostream& err, const std::string& problem) {
    err << "velmora-cli: " << problem << "\n\n" << UsageText();
    return kExitError;
}

void WritePpm(const TBitmap& bitmap, TStream& stream) {
    const std::string header =
        "P6\n" + std::to_string(bitmap.Width()) + " " + std::to_string(bitmap.Height()) + "\n255\n";
    stream.WriteBuffer(header.data(), header.size());
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(bitmap.Width()) * 3);
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        for (std::size_t x = 0; x < rgb.size(); x += 3) {
            rgb[x] = row[x + 2];
            rgb[x + 1] = row[x + 1];
            rgb[x + 2] = row[x];
        }
        stream.WriteBuffer(rgb.data(), rgb.size());
    }
}

int RunDecode(const std::vector<std::string>& args, const TFileFormatList* registry, std::ostream& out,
              std::ostream& err) {
    if (args.size() != 3) {
        return Usage(err, "decode needs INPUT and OUTPUT.ppm");
    }
    TPicture picture;
    if (!TPipeline::LoadImage(registry, args[1], picture)) {
        out << args[1] << " is not an image file\n";
        return kExitNotAnImage;
    }
    for (const std::string& warning : picture.Graphic()->LoadWarnings()) {
        err << "Warning: " << warning << '\n';
    }
    TBitmap& bitmap = picture.Bitmap();
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    WriteFileReplacing(args[2], [&](TStream& stream) { WritePpm(bitmap, stream); });
    return kExitOk;
}

const char* PixelFormatName(TPixelFormat format) {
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
    if (p.FormatVersion != 0) out << "FormatVersion: " << p.FormatVersion << '\n';
    if (p.ResolutionX != 0 || p.ResolutionY != 0) {
        out << "Resolution: " << p.ResolutionX << " x " << p.ResolutionY << '\n';
    }
    if (p.IsInterlaced) out << "Interlaced: yes\n";
    if (p.AlphaPresent) out << "Alpha: yes\n";
    if (p.Flags.Bits() != 0) out << "Flags: " << int{p.Flags.Bits()} << '\n';
}

int RunInfo(const std::vector<std::string>& args, const TFileFormatList* registry, std::ostream& out,
            std::ostream& err) {
    if (args.size() != 2) {
        return Usage(err, "info needs INPUT");
    }
    TPicture picture;
    std::string reader;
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
