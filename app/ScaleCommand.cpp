/*
 * Runs the scale command from its argument list to its exit status. ParseScaleOptions turns the
 * arguments into a TScaleOptions by way of the kOptions table, then settles the size and rejects
 * options that do not go together. RunScale next checks the output folder, collects the file
 * names, opens the report and hands the list to RunOrderedBatch, whose results come back through
 * TConsoleSink. The sink's counters and a possible stop request decide the closing lines and the
 * exit status. Usage mistakes leave RunScale as EUsage exceptions, while a bad folder, list or
 * report is printed here and ends with kExitError.
 */
#include "app/ScaleCommand.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>
#include <thread>

#include "app/FileReport.h"
#include "app/OrderedBatch.h"
#include "app/Pipeline.h"
#include "app/StopSignals.h"
#include "app/WorkList.h"
#include "platform/Exceptions.h"
#include "platform/SecondThread.h"
#include "platform/Text.h"

namespace velmora {

// The limits quoted in this text are enforced elsewhere and must change together with it: percent
// 1-1000 in SettleSize, quality 1-100 in ParseQuality, the colour names in ParseColour, and the
// pairs that exclude or need each other in CheckOutputCombinations.
const char* const ScaleUsage =
    "  velmora-cli scale [OPTION...] FILE...\n"
    "      Writes a scaled JPEG copy \"stem WxH.jpg\" beside each FILE.\n"
    "      Example: velmora-cli scale --long 1600 --format webp --keep-metadata *.jpg\n"
    "      --width N         the new width in pixels (default 450)\n"
    "      --height N        the new height instead; with --width, a box to fit inside\n"
    "                        (--width 1920 --height 1080), keeping the aspect ratio\n"
    "      --long N          the longer side becomes N (--long 1600: portraits and\n"
    "                        landscapes alike)\n"
    "      --short N         the shorter side becomes N\n"
    "      --percent P       both sides P percent, 1-1000 (--percent 50)\n"
    "      --quality Q       excellent (100), good (85), average (70), default (90) or 1-100,\n"
    "                        on each encoder's own scale (PNG ignores it)\n"
    "      --output-dir DIR  write the copies into DIR (which must exist), same names\n"
    "      --no-enlarge      a source no larger than asked (along that side, inside the\n"
    "                        box, or at 100 percent or more) keeps its size\n"
    "      --format F        jpeg (default, baseline), webp, avif or png; the extension\n"
    "                        follows (--format webp gives \"stem WxH.webp\")\n"
    "      --progressive     a progressive JPEG instead of a baseline one\n"
    "      --max-bytes N     the highest quality up to Q whose copy fits N bytes (k: KiB,\n"
    "                        M: MiB; --max-bytes 500k); not with png\n"
    "      --keep-metadata   copy EXIF, XMP and IPTC (thumbnail dropped, sizes updated,\n"
    "                        orientation 1 after --auto-orient); by default nothing is\n"
    "                        copied, no camera, no date, no location\n"
    "      --strip-location  leave GPS out of what --keep-metadata copies (the default)\n"
    "      --keep-location   keep GPS too (--keep-metadata --keep-location)\n"
    "      --preserve-date   give the copy the source's modification time\n"
    "      --name TEMPLATE   name copies by {stem}, {w}, {h}, {q} and {fmt}; default\n"
    "                        \"{stem} {w}x{h}\" (--name '{stem}-small'); a \"/\" becomes \"_\"\n"
    "      --jobs N          scale up to N files at once (default 1, 0 = one per core);\n"
    "                        lines and files come out as with one at a time\n"
    "      -r, --recursive   scale the files in FOLDER arguments and their subfolders\n"
    "                        (in name order; hidden names and symbolic links skipped)\n"
    "      --keep-going      go on after an error, and end with a count of the results\n"
    "      --files-from LIST scale the files named in LIST too (- for standard input), one a\n"
    "                        line; relative names from LIST's folder, folders walked\n"
    "      --null            LIST's names end with NUL bytes (as find -print0 writes them)\n"
    "      --shard K/N       scale only the files of shard K of N (by a stable hash of each\n"
    "                        name as written); slurm, slurm/N or k8s/N take K (and N) from\n"
    "                        a Slurm array task or a Kubernetes Indexed Job\n"
    "      --skip-existing   leave a file whose copy exists and is not older than it\n"
    "                        (after changing settings, run without it)\n"
    "      --report PATH     write a JSON line per file and a last one with the counts to\n"
    "                        PATH (%j in it becomes the shard's number)\n"
    "      --dry-run         print the files the options take, one a line (NUL-ended with\n"
    "                        --null), and scale none\n"
    "      --draft           decode JPEGs and WebP at 1/2, 1/4 or 1/8 size where that is\n"
    "                        still twice the copy's size: much faster, close to but not\n"
    "                        the exact bytes\n"
    "      --auto-orient     turn camera photos upright first (EXIF orientation of JPEGs\n"
    "                        and WebP, Orientation tag of TIFFs, JPEG XL's orientation);\n"
    "                        the size then applies to the upright picture\n"
    "      --flatten[=COLOR] composite transparent pictures onto COLOR first (#rrggbb or\n"
    "                        white, black, grey, red, green, blue, yellow, cyan, magenta;\n"
    "                        default white); pictures without alpha are untouched\n"
    "      --srgb            convert colours from the source's ICC profile to sRGB first\n"
    "                        and embed no profile (otherwise an RGB profile is carried)\n"
    "      Errors are printed on standard error as \"FILE: message\".\n"
    "      Examples, every option in one of them:\n"
    "        velmora-cli scale --width 800 --quality good --output-dir small *.png\n"
    "        velmora-cli scale --width 1920 --height 1080 --no-enlarge --progressive *.jpg\n"
    "        velmora-cli scale --short 600 --preserve-date *.jpg\n"
    "        velmora-cli scale -r --jobs 0 --keep-going --skip-existing Photos\n"
    "        find . -name '*.tif' -print0 | velmora-cli scale --files-from - --null --dry-run\n"
    "        velmora-cli scale --files-from all.list --shard slurm --report reports/r-%j.jsonl\n"
    "        velmora-cli scale --percent 50 --auto-orient --flatten=#202020 --format png a.psd\n"
    "        velmora-cli scale --long 1600 --format avif --max-bytes 300k --keep-metadata \\\n"
    "            --strip-location --name '{stem}_{w}' IMG_*.jpg   (or --keep-location)\n";

namespace {

namespace fs = std::filesystem;

// A skipped file leaves the status at kExitOk. Failures outrank files that are not images, and a
// stop by signal outranks both; the end of RunScale sets that order.
constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitNotAnImage = 2;
// Upper limit of --jobs. It has three digits, which the length check in the --jobs row relies on.
constexpr int kMaxJobs = 256;

// What the command line asked for. Settings travels on to the batch and applies to each file; the
// other fields steer the command itself, such as which files to collect and how to report on them.
struct TScaleOptions {
    TScaleSettings Settings;
    // Held as text until SettleSize, because --width means something else once --height is given
    // too, and the two may come in either order.
    std::map<std::string, std::string> Sizes;  // size option -> its value
    bool StripLocation = false;  // what --keep-metadata does anyway, said out loud
    bool KeepGoing = false;
    bool Recursive = false;
    int Jobs = 1;
    std::vector<std::string> Files;
    std::string ListPath;
    bool NullSeparated = false;
    // Unset without --shard; RunScale then keeps the default shard of the work list.
    std::optional<std::string> Shard;
    std::string Report;
    bool DryRun = false;
};

// The parts are joined into one sentence, so what must read on from "needs": "--report needs a
// file name".
void RequireValue(const std::string& name, const std::string& value, const char* what) {
    if (value.empty()) {
        throw EUsage(name + " needs " + what);
    }
}

// Takes a name or a number. "good" goes through QualityForIndex(1) and gives 85, so the names
// share their values with the window's quality entries.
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
    // Three digits at most, and digits only, so std::stoi below can neither throw nor overflow,
    // and signs or spaces are refused.
    if (lower.empty() || lower.size() > 3 || lower.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // The number is stored before its range is tested: "0" and "101" change quality and still
    // return false, so a caller must not use it after a refusal.
    quality = std::stoi(lower);
    return quality >= 1 && quality <= 100;
}

// One row per option: adding an option is adding a row (and a help line).
struct TOption {
    std::string_view Name;
    // Empty when there is no short form; ParseScaleOptions tests for that, so that an empty
    // argument cannot match it.
    std::string_view Alias;
    bool TakesValue;
    // Receives the long name even when the alias was typed. value is empty for an option that
    // takes none. A value that does not fit is reported by throwing EUsage.
    void (*Apply)(TScaleOptions& options, const std::string& name, const std::string& value);
    bool InlineValue = false;  // "--name=value" or "--name" alone
};

// Size options refuse a repeat, even with the same value. The other value options simply
// overwrite, so there the last one given counts.
void ApplySize(TScaleOptions& o, const std::string& name, const std::string& value) {
    if (o.Sizes.contains(name)) {
        throw EUsage("give " + name + " once");
    }
    o.Sizes[name] = value;
}

// A whole number from 1 to most, or a usage mistake naming the option.
int WholeNumber(const std::string& name, const std::string& value, int most, const char* what) {
    // At most nine digits, so the largest text, 999999999, still fits an int and std::stoi cannot
    // throw. The order of the tests matters: the conversions run only once digits is true.
    const bool digits = !value.empty() && value.size() <= 9 && value.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoi(value) < 1 || std::stoi(value) > most) {
        throw EUsage(name + " takes " + what + ", not '" + value + "'");
    }
    return std::stoi(value);
}

// N, Nk (N x 1024) or NM (N x 1024 x 1024) bytes, at least 1.
std::uint64_t ParseByteCount(const std::string& name, const std::string& value) {
    std::string digits = value;
    std::uint64_t unit = 1;
    // The suffix is taken off first and only the digits are checked after it. "500k" gives 500 *
    // 1024 = 512000. A lower-case 'm' is no suffix here: it stays in the text and fails the digit
    // test.
    if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K' || digits.back() == 'M')) {
        unit = digits.back() == 'M' ? 1024 * 1024 : 1024;
        digits.pop_back();
    }
    // Twelve digits are the limit so the product fits 64 bits: 999999999999 * 1048576 is about
    // 1.05e18. A zero is refused because a MaxBytes of 0 stands for no limit.
    if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos ||
        std::stoull(digits) == 0) {
        throw EUsage(name + " takes a number of bytes above 0, with k or M after it for KiB or MiB, not '" + value +
                     "'");
    }
    return std::stoull(digits) * unit;
}

// The opt-ins of the copy's output that only some formats or other opt-ins take.
void CheckOutputCombinations(const TScaleOptions& o) {
    // Runs after all the arguments are read, so the order in which the options were typed makes no
    // difference.
    const TOutputOptions& output = o.Settings.Output;
    if (output.Progressive && output.Format != TOutputFormat::Jpeg) {
        throw EUsage("--progressive goes with --format jpeg");
    }
    if (output.MaxBytes != 0 && output.Format == TOutputFormat::Png) {
        throw EUsage("--max-bytes needs a format with a quality to lower: jpeg, webp or avif");
    }
    if (output.KeepLocation && o.StripLocation) {
        throw EUsage("give --keep-location or --strip-location, not both");
    }
    // Reached only when --strip-location is absent, so the user hears about the contradiction
    // first and about the missing --keep-metadata second.
    if (output.KeepLocation && !output.KeepMetadata) {
        throw EUsage("--keep-location goes with --keep-metadata");
    }
}

// --width and --height alone or together (a box to fit), or one of --long,
// --short and --percent alone.
void SettleSize(TScaleOptions& o) {
    // Without a size option the defaults in TScaleSettings stay as they are.
    const auto& sizes = o.Sizes;
    if (sizes.empty()) {
        return;
    }
    const bool width = sizes.contains("--width");
    const bool height = sizes.contains("--height");
    // Two entries are allowed only when they are --width and --height. --width with --long makes
    // two against a limit of one, and both sides plus --percent make three against a limit of two;
    // each is refused.
    if (sizes.size() > (width && height ? 2u : 1u)) {
        throw EUsage("give one size: --width, --height, both (a box), --long, --short or --percent");
    }
    TScaleSettings& s = o.Settings;
    // With one entry this is the option given. With both sides the map's name order puts --height
    // first, so the box branch below has to set SizeText again from --width.
    const auto& [name, value] = *sizes.begin();
    s.SizeText = value;  // --width and --height are checked by the pipeline, as the window's edit box is
    if (width && height) {
        s.SizeMode = TSizeMode::Fit;
        s.SizeText = sizes.at("--width");
        s.BoxHeightText = sizes.at("--height");
    } else if (name == "--long" || name == "--short") {
        // Called for its check alone; the number itself travels on as text in SizeText. The upper
        // limit is 1048576 pixels.
        WholeNumber(name, value, 1 << 20, "a whole number of pixels from 1");
        s.SizeMode = name == "--long" ? TSizeMode::Longest : TSizeMode::Shortest;
    } else if (name == "--percent") {
        WholeNumber(name, value, 1000, "a whole number from 1 to 1000");
        s.SizeMode = TSizeMode::Percent;
    } else {
        s.SizeMode = width ? TSizeMode::Width : TSizeMode::Height;
    }
    // The older two-way flag is kept in step with SizeMode: false for a plain height, true for
    // every other mode, the box and the percentage included.
    s.WidthMode = s.SizeMode != TSizeMode::Height;
}

// Searched from top to bottom by ParseScaleOptions. The rows hold plain function pointers, so the
// lambdas must not capture anything; what they learn goes into the options passed to them.
const TOption kOptions[] = {
    {"--width", "", true, ApplySize},
    {"--height", "", true, ApplySize},
    {"--long", "", true, ApplySize},
    {"--short", "", true, ApplySize},
    {"--percent", "", true, ApplySize},
    {"--quality", "", true,
     [](TScaleOptions& o, const std::string&, const std::string& value) {
         if (!ParseQuality(value, o.Settings.Quality)) {
             throw EUsage("--quality takes excellent, good, average, default or 1-100");
         }
     }},
    {"--output-dir", "", true,
     [](TScaleOptions& o, const std::string&, const std::string& value) {
         if (value.empty()) {
             throw EUsage("--output-dir needs a folder");
         }
         o.Settings.OutputFolder = value;
     }},
    {"--no-enlarge", "", false,
     [](TScaleOptions& o, const std::string&, const std::string&) { o.Settings.NoEnlarge = true; }},
    {"--jobs", "", true,
     [](TScaleOptions& o, const std::string&, const std::string& value) {
         // The length and digit tests come before std::stoi, so it sees three digits at most. Zero
         // passes and is kept as 0; RunScale turns it into the number of cores.
         if (value.empty() || value.size() > 3 || value.find_first_not_of("0123456789") != std::string::npos ||
             std::stoi(value) > kMaxJobs) {
             throw EUsage("--jobs takes a whole number from 0 to " + std::to_string(kMaxJobs) +
                          " (0 = one per core), not '" + value + "'");
         }
         o.Jobs = std::stoi(value);
     }},
    {"--recursive", "-r", false, [](TScaleOptions& o, const std::string&, const std::string&) { o.Recursive = true; }},
    {"--keep-going", "", false, [](TScaleOptions& o, const std::string&, const std::string&) { o.KeepGoing = true; }},
    {"--auto-orient", "", false,
     [](TScaleOptions& o, const std::string&, const std::string&) { o.Settings.Prepare.AutoOrient = true; }},
    {"--files-from", "", true,
     [](TScaleOptions& o, const std::string& name, const std::string& value) {
         RequireValue(name, value, "a list (- for standard input)");
         o.ListPath = value;
     }},
    {"--null", "", false, [](TScaleOptions& o, const std::string&, const std::string&) { o.NullSeparated = true; }},
    {"--shard", "", true, [](TScaleOptions& o, const std::string&, const std::string& value) { o.Shard = value; }},
    {"--skip-existing", "", false,
     [](TScaleOptions& o, const std::string&, const std::string&) { o.Settings.SkipExisting = true; }},
    {"--draft", "", false, [](TScaleOptions& o, const std::string&, const std::string&) { o.Settings.Draft = true; }},
    {"--report", "", true,
     [](TScaleOptions& o, const std::string& name, const std::string& value) {
         RequireValue(name, value, "a file name");
         o.Report = value;
     }},
    {"--dry-run", "", false, [](TScaleOptions& o, const std::string&, const std::string&) { o.DryRun = true; }},
    {"--srgb", "", false,
     [](TScaleOptions& o, const std::string&, const std::string&) { o.Settings.Prepare.ConvertToSrgb = true; }},
    {"--format", "", true,
     [](TScaleOptions& o, const std::string& name, const std::string& value) {
         // Lowered first, so "WebP" and "webp" are the same format to ParseOutputFormat.
         const std::optional<TOutputFormat> format = ParseOutputFormat(AsciiLower(value));
         if (!format) {
             throw EUsage(name + " takes jpeg, webp, avif or png, not '" + value + "'");
         }
         o.Settings.Output.Format = *format;
     }},
    {"--progressive", "", false,
     [](TScaleOptions& o, const std::string&, const std::string&) { o.Settings.Output.Progressive = true; }},
    {"--max-bytes", "", true,
     [](TScaleOptions& o, const std::string& name, const std::string& value) {
         o.Settings.Output.MaxBytes = ParseByteCount(name, value);
     }},
    {"--keep-metadata", "", false,
     [](TScaleOptions& o, const std::string&, const std::string&) { o.Settings.Output.KeepMetadata = true; }},
    {"--keep-location", "", false,
     [](TScaleOptions& o, const std::string&, const std::string&) { o.Settings.Output.KeepLocation = true; }},
    {"--strip-location", "", false,
     [](TScaleOptions& o, const std::string&, const std::string&) { o.StripLocation = true; }},
    {"--preserve-date", "", false,
     [](TScaleOptions& o, const std::string&, const std::string&) { o.Settings.Output.PreserveDate = true; }},
    {"--name", "", true,
     [](TScaleOptions& o, const std::string&, const std::string& value) {
         // Tested while the arguments are read, so a template with a problem ends the command
         // before a single file is touched.
         if (const std::string problem = NameTemplateProblem(value); !problem.empty()) {
             throw EUsage(problem);
         }
         o.Settings.Output.NameTemplate = value;
     }},
    {"--flatten", "", false,
     [](TScaleOptions& o, const std::string&, const std::string& value) {
         TRgbColour colour;  // white
         // An empty value comes from "--flatten" as well as from "--flatten=", and both keep the
         // default colour. Only a text that is present goes through ParseColour.
         if (!value.empty() && !ParseColour(value, colour)) {
             throw EUsage("--flatten takes #rrggbb or a colour name");
         }
         o.Settings.Prepare.Flatten = colour;
     },
     true},
};

// Reads the arguments in one pass, then checks what depends on several of them. Throws EUsage at
// the first mistake, so a returned TScaleOptions has passed these checks. args[0] is not looked
// at.
TScaleOptions ParseScaleOptions(const std::vector<std::string>& args) {
    TScaleOptions options;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Everything after "--" is a file, which lets names that begin with '-' be given.
        if (a == "--") {
            options.Files.insert(options.Files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        // A lone "-" and an empty argument count as file names, not as options.
        if (a.size() < 2 || a[0] != '-') {
            options.Files.push_back(a);
            continue;
        }
        const TOption* option = nullptr;
        std::string value;
        for (const TOption& o : kOptions) {
            // The whole name must match: shortened options such as "--qual" are unknown, and so is
            // "--width=800", because only rows with InlineValue take a value after '='.
            if (a == o.Name || (!o.Alias.empty() && a == o.Alias)) {
                option = &o;
            } else if (o.InlineValue && a.starts_with(o.Name) && a.size() > o.Name.size() && a[o.Name.size()] == '=') {
                // The character after the name must be '=', so "--flattened" does not pass for
                // --flatten. For "--flatten=#202020" the value becomes "#202020".
                option = &o;
                value = a.substr(o.Name.size() + 1);
            }
        }
        if (option == nullptr) {
            throw EUsage("unknown option " + a);
        }
        if (option->TakesValue) {
            if (i + 1 >= args.size()) {
                throw EUsage(a + " needs a value");
            }
            // Takes the next argument whatever it looks like, even one that begins with '-', and
            // moves i past it so it is not read again as a file or an option.
            value = args[++i];
        }
        option->Apply(options, std::string(option->Name), value);
    }
    // Must follow the loop: only now is it known whether --width and --height came together.
    SettleSize(options);
    CheckOutputCombinations(options);
    // A list counts as a source of files even if it later turns out to hold no names, since it has
    // not been opened yet.
    if (options.Files.empty() && options.ListPath.empty()) {
        throw EUsage("scale needs at least one FILE");
    }
    if (options.NullSeparated && options.ListPath.empty()) {
        throw EUsage("--null goes with --files-from");
    }
    return options;
}

// The output folder must take files before the first one runs.
std::string OutputFolderProblem(const std::string& folder) {
    // The error_code form of status does not throw; a missing folder comes back as a status that
    // exists() denies. An empty result means no problem was found.
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (!fs::exists(status)) {
        return "the output folder " + folder + " does not exist";
    }
    if (!fs::is_directory(status)) {
        return "the output folder " + folder + " is not a folder";
    }
    // Creating a file in a folder takes both write and search permission on it, so both are asked
    // for in one call.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return "the output folder " + folder + " is not writable";
    }
    return {};
}

// Status lines on standard output, "FILE: message" on standard error, and
// the report's lines when one is asked for.
class TConsoleSink final : public TBatchSink {
public:
    // Keeps references to the streams and a plain pointer to the report, so all three must outlive
    // the sink. The report is null when none was asked for.
    TConsoleSink(std::ostream& out, std::ostream& err, TFileReport* report)
        : out_(out), err_(err), report_(report) {}

    // Flushed line by line, so progress shows at once even when the output goes to a pipe or a
    // file.
    void Status(const std::string& text) override { out_ << text << '\n' << std::flush; }

    // Called with the outcome of one file: prints its warnings, adds it to the report and counts
    // it under exactly one of the four results. The exit status and the closing counts rest on
    // these counters.
    void Finished(std::size_t, const std::string& path, const TFileOutcome& outcome) override {
        for (const std::string& warning : outcome.Warnings) {
            err_ << path << ": warning: " << warning << '\n' << std::flush;
        }
        if (report_ != nullptr) {
            report_->Add(path, outcome);
        }
        switch (outcome.Result) {
            case TFileResult::Scaled: {
                ++Scaled;
                // The later copy replaces the earlier, as in the window; say so.
                const auto [previous, inserted] = outputs_.try_emplace(outcome.Output, path);
                // Copy names leave out the source's extension, so a.png and a.tif scaled to the
                // same size can share one copy. try_emplace leaves an existing entry alone, which
                // keeps the earlier source at hand for the message.
                if (!inserted) {
                    err_ << path << ": warning: its copy " << outcome.Output << " replaces the one of "
                         << previous->second << '\n';
                    // Remembers the newest source, so a third file with the same copy name is told
                    // about the second, not the first.
                    previous->second = path;
                }
                break;
            }
            case TFileResult::Skipped:
                ++Skipped;
                break;
            case TFileResult::NotAnImage:
                ++NotImages;
                break;
            case TFileResult::Failed:
                ++Failed;
                err_ << path << ": " << outcome.Error << '\n' << std::flush;
                break;
        }
    }

    // Files with an outcome so far. After a stop this is lower than the length of the list if some
    // files were never finished.
    int Done() const { return Scaled + Skipped + NotImages + Failed; }

    int Scaled = 0;
    int Skipped = 0;
    int NotImages = 0;
    int Failed = 0;

private:
    std::ostream& out_;
    std::ostream& err_;
    TFileReport* report_;
    std::map<std::string, std::string> outputs_;  // copy written -> its source
};

}  // namespace

// Each step that can refuse the whole run comes before the batch, so a wrong folder, list or
// report path is noticed before any copy is written.
int RunScale(const std::vector<std::string>& args, const TFileFormatList* registry, std::ostream& out,
             std::ostream& err) {
    const TScaleOptions options = ParseScaleOptions(args);
    TWorkListOptions work;
    work.Arguments = options.Files;
    work.Recursive = options.Recursive;
    work.ListPath = options.ListPath;
    work.NullSeparated = options.NullSeparated;
    if (options.Shard) {
        // The environment is passed in as a function, so forms such as "slurm" can look up their
        // variables through it.
        work.Shard = ParseShard(*options.Shard, [](const char* name) { return std::getenv(name); });
    }
    // Asked before the files are collected, and for a dry run too, so a dry run also ends with an
    // error when the folder cannot take copies.
    if (!options.Settings.OutputFolder.empty()) {
        if (const std::string problem = OutputFolderProblem(options.Settings.OutputFolder); !problem.empty()) {
            err << "velmora-cli: " << problem << '\n';
            return kExitError;
        }
    }
    std::vector<std::string> files;
    TWorkCount count;
    try {
        if (options.DryRun) {
            // Printed as found: a list of millions is never held.
            const char end = options.NullSeparated ? '\0' : '\n';
            // Each name ends with the byte the list itself uses, so with --null the output can be
            // fed back through --files-from and --null unchanged.
            count = ForEachWorkFile(work, [&](std::string&& file) { out << file << end; });
            out << std::flush;
            // The summary goes to the error stream, which leaves nothing but file names on
            // standard output for the next program in a pipe.
            err << count.Taken << " of " << count.Files << " files in shard " << work.Shard.Text() << '\n';
            return kExitOk;
        }
        // A real run needs the whole list up front: the batch takes it as a vector, and the stop
        // message below quotes its length.
        count = ForEachWorkFile(work, [&](std::string&& file) { files.push_back(std::move(file)); });
    } catch (const EWorkList& e) {
        err << "velmora-cli: " << e.what() << '\n';
        return kExitError;
    }
    std::unique_ptr<TFileReport> report;
    if (!options.Report.empty()) {
        try {
            // Opened before the batch, so a path that cannot be written costs no work. The shard's
            // index goes into the path, which keeps tasks that run side by side from sharing one
            // report when the name holds %j.
            report = std::make_unique<TFileReport>(ReportPathFor(options.Report, work.Shard.Index), work.Shard.Text());
        } catch (const Exception& e) {
            err << "velmora-cli: " << ErrorBoxText(e.what()) << '\n';
            return kExitError;
        }
    }
    const int cores = static_cast<int>(UsableCores());
    // A Jobs of 0 becomes the number of usable cores; any other value was limited to kMaxJobs
    // while parsing.
    const int jobs = options.Jobs > 0 ? options.Jobs : cores;

    TConsoleSink sink(out, err, report.get());
    // Declared outside the block below because the signal callback refers to it and its answer is
    // still needed after the block.
    TBatchStop stop;
    {
        // The block limits how long signals are caught: the object is gone before the closing
        // lines are written, and stop outlives the callback that points to it.
        const TStopSignals signals([&stop](int signal) { stop.Request(signal); });
        // Returns when the batch is over, and only then are the sink's counters final. The results
        // arrive through the sink, not through a return value.
        RunOrderedBatch(files, registry, options.Settings, jobs, options.KeepGoing, sink, &stop);
    }
    if (stop.Requested()) {
        out << "Stopped after " << sink.Done() << " of " << files.size() << '\n';
    }
    // The counts line belongs to --keep-going. The skipped part appears only with --skip-existing,
    // so without that option the line keeps its shorter form.
    if (options.KeepGoing) {
        out << sink.Scaled << " scaled, ";
        if (options.Settings.SkipExisting) {
            out << sink.Skipped << " skipped, ";
        }
        out << sink.NotImages << " not images, " << sink.Failed << " failed\n";
    }
    // The first condition that holds decides. A stop by signal 2 gives 128 + 2 = 130 even if files
    // failed before it; one failure among many files that are not images gives kExitError.
    int status = stop.Requested()    ? 128 + stop.Reason()  // as the shell reports a process the signal ended
                 : sink.Failed > 0    ? kExitError
                 : sink.NotImages > 0 ? kExitNotAnImage
                                      : kExitOk;
    // A stopped task's report has no counts line: it reads as unfinished,
    // to be run again.
    if (report && !stop.Requested()) {
        // Gets the number of files taken into this shard, not the number finished, so the last
        // line can be held against the work that was planned.
        report->Finish(count.Taken);
        // A report that is incomplete turns even a successful run into kExitError, because whoever
        // reads it later would otherwise rely on missing lines.
        if (!report->Written()) {
            err << "velmora-cli: the report " << report->Path() << " could not be written in full\n";
            status = kExitError;
        }
    }
    return status;
}

}  // namespace velmora
