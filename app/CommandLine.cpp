#include "app/CommandLine.h"

#include <ostream>
#include <string_view>

#include "app/Pipeline.h"
#include "formats/EzGraphic.h"
#include "formats/Registry.h"
#include "platform/Exceptions.h"
#include "platform/SafeFile.h"
#include "platform/Text.h"

namespace velmora {
namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  velmora-cli scale [--width N | --height N] [--quality Q] [--keep-going]\n"
    "                    [--auto-orient] [--flatten[=COLOR]] FILE...\n"
    "      Writes a scaled JPEG copy \"stem WxH.jpg\" beside each FILE.\n"
    "      N is the new width (default 450) or height in pixels.\n"
    "      Q is excellent (100), good (85), average (70), default (90) or 1-100.\n"
    "      An error stops the batch unless --keep-going is given.\n"
    "      --auto-orient turns camera photos upright first (EXIF orientation of\n"
    "      JPEGs); the size then applies to the upright picture.\n"
    "      --flatten[=COLOR] composites transparent pictures onto COLOR first\n"
    "      (#rrggbb or white, black, grey, red, green, blue, yellow, cyan,\n"
    "      magenta; default white). Pictures without alpha are untouched.\n"
    "  velmora-cli decode INPUT OUTPUT.ppm\n"
    "      Loads INPUT as the scaler would and writes it as a binary PPM.\n"
    "  velmora-cli info INPUT\n"
    "      Shows the reader chosen for INPUT and the image properties it reports.\n"
    "  velmora-cli --help | --version\n"
    "\n"
    "Exit status: 0 success, 2 some file was not an image, 1 an error occurred.\n";

constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitNotAnImage = 2;

// The terminal as the pipeline's host: status texts become lines.
class TConsoleHost final : public TPipelineHost {
public:
    TConsoleHost(std::ostream& out, std::string sizeText, bool widthMode, int quality)
        : out_(out), sizeText_(std::move(sizeText)), widthMode_(widthMode), quality_(quality) {}

    std::string SizeText() const override { return sizeText_; }
    bool WidthMode() const override { return widthMode_; }
    int JpegQuality() const override { return quality_; }
    void SetStatusText(const std::string& text) override { out_ << text << '\n' << std::flush; }
    void RepaintStatus() override {}
    void SetCursor(TCursorKind) override {}
    TPrepareOptions PrepareOptions() const override { return prepare_; }
    void SetPrepareOptions(const TPrepareOptions& options) { prepare_ = options; }

private:
    TPrepareOptions prepare_;
    std::ostream& out_;
    std::string sizeText_;
    bool widthMode_;
    int quality_;
};

int Usage(std::ostream& err, const std::string& problem) {
    err << "velmora-cli: " << problem << "\n\n" << kUsage;
    return kExitError;
}

bool ParseQuality(const std::string& text, int& quality) {
    const std::string lower = AsciiLower(text);
    static const struct {
        const char* Name;
        int Index;
    } names[] = {{"excellent", 0}, {"good", 1}, {"average", 2}, {"default", -1}};
    for (const auto& n : names) {
        if (lower == n.Name) {
            quality = QualityForIndex(n.Index);
            return true;
        }
    }
    if (lower.empty() || lower.size() > 3 || lower.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    quality = std::stoi(lower);
    return quality >= 1 && quality <= 100;
}

int RunScale(const std::vector<std::string>& args, const TFileFormatList* registry, std::ostream& out,
             std::ostream& err) {
    std::string sizeText = "450";
    bool widthMode = true;
    bool keepGoing = false;
    int quality = QualityForIndex(-1);
    std::vector<std::string> files;
    bool sizeGiven = false;
    TPrepareOptions prepare;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--width" || a == "--height") {
            if (i + 1 >= args.size()) {
                return Usage(err, a + " needs a value");
            }
            if (sizeGiven) {
                return Usage(err, "give either --width or --height, once");
            }
            sizeGiven = true;
            widthMode = a == "--width";
            sizeText = args[++i];
        } else if (a == "--quality") {
            if (i + 1 >= args.size() || !ParseQuality(args[i + 1], quality)) {
                return Usage(err, "--quality takes excellent, good, average, default or 1-100");
            }
            ++i;
        } else if (a == "--keep-going") {
            keepGoing = true;
        } else if (a == "--auto-orient") {
            prepare.AutoOrient = true;
        } else if (a == "--flatten" || a.starts_with("--flatten=")) {
            TRgbColour colour;
            if (a != "--flatten" && !ParseColour(a.substr(std::string_view("--flatten=").size()), colour)) {
                return Usage(err, "--flatten takes #rrggbb or a colour name");
            }
            prepare.Flatten = colour;
        } else if (a == "--") {
            files.insert(files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            return Usage(err, "unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        return Usage(err, "scale needs at least one FILE");
    }

    TConsoleHost host(out, sizeText, widthMode, quality);
    host.SetPrepareOptions(prepare);
    TPipeline pipeline(host, registry);
    bool failed = false;
    bool notAnImage = false;
    const int count = static_cast<int>(files.size());
    for (int i = 0; i < count; ++i) {
        try {
            if (pipeline.ProcessFile(files[static_cast<std::size_t>(i)], i, count) == TProcessOutcome::NotAnImage) {
                notAnImage = true;
            }
        } catch (const std::exception& e) {
            err << ErrorBoxText(e.what()) << '\n';
            failed = true;
            if (!keepGoing) {
                break;
            }
        }
    }
    return failed ? kExitError : notAnImage ? kExitNotAnImage : kExitOk;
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
        out << kUsage;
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
    } catch (const std::exception& e) {
        err << ErrorBoxText(e.what()) << '\n';
        return kExitError;
    }
    return Usage(err, "unknown command " + command);
}

}  // namespace velmora
