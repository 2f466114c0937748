/*
 * Checks how copies are named, dated, encoded, fitted to a byte budget and given metadata. Most
 * tests run the command line through Scale and inspect the files it writes, using outside programs
 * where an independent reader is needed. The format test drives TPipeline directly, to compare the
 * decoded copy with the resampled bitmap still in memory, and the budget search is tested on
 * EncodeCopy alone. Many runs reuse one output name, so a copy has to be read before the next run
 * replaces it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "CliRun.h"
#include "SettingsHost.h"
#include "app/CopyOutput.h"
#include "app/Pipeline.h"
#include "formats/Registry.h"
#include "platform/JpegCodec.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::Scale;
using test::TRun;

// Runs command; false (and a failure) when it does not exit 0.
bool RunTool(const std::string& command) {
    // The exit status of a shell pipeline is that of its last command, so a command ending in grep
    // succeeds only when grep finds its text.
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        ADD_FAILURE() << command;
        return false;
    }
    return true;
}

// The RGB bytes of a binary PPM of width x height (the header is skipped).
std::vector<std::uint8_t> PpmPixels(const std::string& file, std::uint32_t width, std::uint32_t height) {
    const std::vector<std::uint8_t> ppm = test::ReadBytes(file);
    // Counting back from the end spares parsing the header: for 150x100 the last 45000 bytes are
    // the pixels. A file shorter than that gives an empty result, which the caller checks.
    const std::size_t pixels = std::size_t{width} * height * 3;
    if (ppm.size() < pixels) {
        return {};
    }
    return {ppm.end() - static_cast<std::ptrdiff_t>(pixels), ppm.end()};
}

// The mean and largest difference of rgb against the bitmap's blue, green, red rows.
std::pair<double, int> Difference(const TDib& expected, const std::vector<std::uint8_t>& rgb) {
    double sum = 0;
    int largest = 0;
    for (std::uint32_t y = 0; y < expected.Height; ++y) {
        const std::uint8_t* row = expected.Row(y);
        for (std::uint32_t x = 0; x < expected.Width * 3; ++x) {
            // Mirrors the position within the pixel to turn blue, green, red into red, green,
            // blue. For x = 3, 4, 5 it reads bytes 5, 4, 3.
            const std::uint8_t mine = row[x - x % 3 + 2 - x % 3];
            const int d = std::abs(int{mine} - int{rgb[std::size_t{y} * expected.Width * 3 + x]});
            sum += d;
            largest = std::max(largest, d);
        }
    }
    // The mean is taken per channel value, not per pixel. rgb must hold width * height * 3 bytes,
    // as it is indexed without a check.
    return {sum / (double(expected.Width) * expected.Height * 3), largest};
}

// Feeds the pipeline output options straight from a public member, so a test can choose a format
// without going through the command line. Output must be set before the file is processed.
class TOutputHost final : public test::TSettingsHost {
public:
    TOutputOptions OutputOptions() const override { return Output; }
    TOutputOptions Output;
};

TEST(CopyName, TemplatesFillTheirFieldsAndRefuseUnknownOnes) {
    const struct {
        const char* Template;
        const char* Name;
    } names[] = {
        {kDefaultNameTemplate, "holiday 450x337"},
        {"{stem}-small", "holiday-small"},
        {"{stem}_{w}", "holiday_450"},
        {"{fmt}/{stem} q{q} {h}", "webp_holiday q85 337"},  // "/" makes no folder
        {"{stem}{stem}", "holidayholiday"},
        {"thumb", "thumb"},
    };
    for (const auto& n : names) {
        EXPECT_EQ(NameTemplateProblem(n.Template), "") << n.Template;
        EXPECT_EQ(ExpandNameTemplate(n.Template, "holiday", 450, 337, 85, TOutputFormat::Webp), n.Name);
    }
    // The length 3 is needed because a string made from the literal alone would end at the zero
    // byte. That byte becomes "_", as the slash above does.
    EXPECT_EQ(ExpandNameTemplate("{stem}", std::string("a\0b", 3), 1, 1, 1, TOutputFormat::Png), "a_b");
    // In order: no name at all, an unknown field, a field left open, one never opened, a field
    // without a name, and a stray brace after a good field.
    for (const char* bad : {"", "{size}", "{stem", "stem}", "{}", "{w}{"}) {
        EXPECT_NE(NameTemplateProblem(bad), "") << bad;
    }
}

TEST(CopyName, CliNamesAreUsedAndNeverReplaceTheSource) {
    test::TTempDir dir;
    const std::string a = dir.File("a.jpg");
    const std::string b = dir.File("b.jpg");
    test::WriteTestJpeg(a, 80, 60);
    test::WriteTestJpeg(b, 80, 60);
    // {q} takes the quality asked for, hence the 70 in the expected name.
    TRun run = Scale({"--width", "40", "--name", "{stem}-small_{q}", "--quality", "70", a});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_TRUE(fs::exists(dir.File("a-small_70.jpg")));

    // One name for two sources: the later copy stands, with the warning.
    run = Scale({"--width", "40", "--name", "{w}x{h}", a, b});
    EXPECT_EQ(run.Status, 0);
    // Both sources are 80x60, so {w}x{h} gives "40x30" twice. The clash is known within the batch
    // and costs a warning, not the exit status.
    EXPECT_EQ(run.Err, b + ": warning: its copy " + dir.File("40x30.jpg") + " replaces the one of " + a + "\n");

    // Kept to prove afterwards that the refused run did not touch the source: "{stem}" for a.jpg
    // names a.jpg itself.
    const auto before = test::ReadBytes(a);
    run = Scale({"--width", "40", "--name", "{stem}", a});
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, a + ": The copy " + a + " would replace its source.\n");
    EXPECT_EQ(test::ReadBytes(a), before);
}

TEST(CopyDate, PreserveDateGivesTheCopyTheSourcesTime) {
    test::TTempDir dir;
    const std::string source = dir.File("old.jpg");
    test::WriteTestJpeg(source, 80, 60);
    // The first entry is the access time and the second the modification time. They differ so that
    // copying the wrong one would show, and the nanoseconds reveal a time cut to whole seconds.
    const timespec times[2] = {{1000000000, 0}, {1234567890, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    // Both rounds write the same copy. The preserving one comes last because the --skip-existing
    // check after the loop needs a copy whose time equals the source's.
    for (const bool preserve : {false, true}) {
        std::vector<std::string> args{"--width", "40", source};
        if (preserve) {
            args.insert(args.begin(), "--preserve-date");
        }
        ASSERT_EQ(Scale(args).Status, 0);
        struct stat status {};
        ASSERT_EQ(::stat(dir.File("old 40x30.jpg").c_str(), &status), 0);
        // The comparison itself is the expected value: the times must match with the option and
        // must not match without it.
        EXPECT_EQ(status.st_mtim.tv_sec == 1234567890 && status.st_mtim.tv_nsec == 123456789, preserve);
    }
    // Equal times count as current for --skip-existing.
    EXPECT_EQ(Scale({"--width", "40", "--skip-existing", source}).Out, "Busy... (1 van 1)\n" + source + " skipped\n");
}

TEST(CopyFormat, ProgressiveIsAskedForAndBaselineStaysTheDefault) {
    test::TTempDir dir;
    const std::string source = dir.File("p.jpg");
    test::WriteTestJpeg(source, 200, 150);
    ASSERT_EQ(Scale({"--width", "100", source}).Status, 0);
    // Read now because the progressive run writes to the same name.
    const auto baseline = test::ReadBytes(dir.File("p 100x75.jpg"));
    EXPECT_TRUE(ReadJpegHeader(baseline).SingleScan);
    ASSERT_EQ(Scale({"--width", "100", "--progressive", source}).Status, 0);
    const auto progressive = test::ReadBytes(dir.File("p 100x75.jpg"));
    // A baseline copy holds all its data in one scan; a progressive one spreads it over several.
    EXPECT_FALSE(ReadJpegHeader(progressive).SingleScan);
    if (fs::exists("/usr/bin/jpeginfo")) {
        ASSERT_TRUE(RunTool("/usr/bin/jpeginfo '" + dir.File("p 100x75.jpg") + "' | grep -q ' 24bit P '"));
    }
    // Same pixels, other scans.
    EXPECT_TRUE(SamePicture(DecodeJpeg(baseline), DecodeJpeg(progressive)));
}

// Each format decoded by its own library's tool comes back as the picture the
// JPEG path resamples: PNG exactly, the lossy ones within their usual error.
TEST(CopyFormat, EachFormatDecodesWithItsOwnToolToTheResampledPicture) {
    const struct {
        TOutputFormat Format;
        const char* Tool;
        const char* Decode;  // %s the copy, %o the PPM to write
        double MeanError;
        int LargestError;
    } formats[] = {
        {TOutputFormat::Png, "/usr/bin/pngcheck", "pngcheck -q '%s' && /usr/bin/convert '%s' -depth 8 'ppm:%o'", 0, 0},
        {TOutputFormat::Webp, "/usr/bin/dwebp", "dwebp '%s' -ppm -o '%o'", 8, 128},
        {TOutputFormat::Avif, "/usr/bin/avifdec", "avifdec '%s' '%o.png' && /usr/bin/convert '%o.png' -depth 8 'ppm:%o'",
         8, 128},
        // The JPEG path at the same quality, as the yardstick: 6.4 here.
        {TOutputFormat::Jpeg, "/usr/bin/convert", "/usr/bin/convert '%s' -depth 8 'ppm:%o'", 8, 128},
    };
    test::TTempDir dir;
    const std::string source = dir.File("s.jpg");
    test::WriteTestJpeg(source, 360, 240);
    TFileFormatList registry;
    registry.RegisterStartupFormats();
    for (const auto& f : formats) {
        SCOPED_TRACE(std::string(FormatName(f.Format)));
        // A missing tool counts as a failure and not as a skipped test, but the remaining formats
        // are still tried.
        if (!fs::exists(f.Tool)) {
            ADD_FAILURE() << f.Tool << " is not installed; scripts/install-deps.sh installs it";
            continue;
        }
        TOutputHost host;
        // The 360x240 source becomes 150x100, the size used for the expected name and the pixel
        // count below.
        host.Size = "150";
        host.Output.Format = f.Format;
        TPipeline pipeline(host, &registry);
        ASSERT_EQ(pipeline.ProcessFile(source, 0, 1), TProcessOutcome::Scaled);
        const std::string copy = pipeline.LastOutputName();
        EXPECT_EQ(copy, dir.File("s 150x100" + std::string(FormatExtension(f.Format))));
        // The picture after scaling and before encoding. The reference points into the pipeline,
        // which therefore has to live until the comparison is done.
        const TDib& resampled = pipeline.WorkingPicture().Bitmap().Dib();
        ASSERT_EQ(resampled.Width, 150u);

        std::string command = f.Decode;
        const std::string ppm = copy + ".ppm";
        // Replaces one placeholder at a time until none is left. It ends because the path put in
        // contains no placeholder itself. In the AVIF command "%o.png" turns into the PPM's path
        // with ".png" after it, which serves as the step between.
        for (std::size_t at; (at = command.find("%s")) != std::string::npos;) command.replace(at, 2, copy);
        for (std::size_t at; (at = command.find("%o")) != std::string::npos;) command.replace(at, 2, ppm);
        ASSERT_TRUE(RunTool(command));
        const auto rgb = PpmPixels(ppm, 150, 100);
        ASSERT_FALSE(rgb.empty());
        const auto [mean, largest] = Difference(resampled, rgb);
        EXPECT_LE(mean, f.MeanError);
        EXPECT_LE(largest, f.LargestError);
    }
}

// A photo-like picture: shading, a few edges and grain, different for each seed.
TDib PhotoLike(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    TDib dib = TDib::Create(width, height, TPixelFormat::pf24bit);
    // The seed sets the whole sequence, so each photo is the same in every run. The unsigned
    // arithmetic is meant to wrap at 32 bits.
    std::uint32_t noise = seed * 2654435761u + 1;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = dib.Row(y);
        for (std::uint32_t x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const double wave = std::sin((x + seed * 13) * (0.02 + seed * 0.003)) * std::cos(y * 0.05);
            // Uses the top byte of the generator. Seed 0 gives grain from -2 to 1 and seed 19 from
            // -2 to 20, so later photos are harder to compress.
            const int grain = static_cast<int>((noise >> 24) % (4 + seed)) - 2;
            // Splits the picture into cells of 20 + seed by 15 + seed pixels and marks every third
            // diagonal of them, which gives sharp borders.
            const bool edge = ((x / (20 + seed)) + (y / (15 + seed))) % 3 == 0;
            for (std::uint32_t c = 0; c < 3; ++c) {
                // Only the channel equal to seed % 3 gets the edge step, so the borders differ in
                // colour too. The sum can leave the byte range, up to about 128 + 90 + 40 + 20 +
                // 20 = 298, which is why it is clamped.
                const int value = 128 + static_cast<int>(90 * wave) + (edge ? 40 : -20) * (c == seed % 3 ? 1 : 0) + grain;
                row[3 * x + c] = static_cast<std::uint8_t>(std::clamp(value + static_cast<int>(c * 10), 0, 255));
            }
        }
    }
    return dib;
}

// On 20 photos per lossy format: the copy fits, and one quality step more would not.
TEST(CopyBudget, TheHighestQualityThatFitsIsChosen) {
    // AVIF runs with fewer and smaller photos than the other two formats.
    const struct {
        TOutputFormat Format;
        std::uint32_t Photos;
        std::uint32_t Width, Height;
    } formats[] = {{TOutputFormat::Jpeg, 20, 320, 240}, {TOutputFormat::Webp, 20, 320, 240},
                   {TOutputFormat::Avif, 3, 96, 64}};
    for (const auto& f : formats) {
        for (std::uint32_t seed = 0; seed < f.Photos; ++seed) {
            SCOPED_TRACE(std::string(FormatName(f.Format)) + " photo " + std::to_string(seed));
            const TDib photo = PhotoLike(f.Width, f.Height, seed);
            TOutputOptions options;
            options.Format = f.Format;
            // A budget between the sizes at two qualities, other for each photo.
            const std::size_t low = EncodeCopy(photo, options, 30 + static_cast<int>(seed), nullptr).Bytes.size();
            const std::size_t high = EncodeCopy(photo, options, 80, nullptr).Bytes.size();
            // seed % 5 moves the budget from the lower size upwards in fifths. With sizes 10000
            // and 20000, seed 0 gives 10000 and seed 3 gives 16000. It multiplies first because
            // dividing first would lose the remainder, and it stays below the size at quality 80.
            const std::size_t budget = low + (high - low) * (seed % 5) / 5;
            options.MaxBytes = budget;
            const TEncodedCopy copy = EncodeCopy(photo, options, 90, nullptr);
            EXPECT_FALSE(copy.OverBudget);
            EXPECT_LE(copy.Bytes.size(), budget);
            // The budget is never less than the size at quality 30 + seed, so the search has no
            // reason to end below 30.
            EXPECT_GE(copy.Quality, 30);
            // Zero turns the budget off, so the calls below encode at exactly the quality given.
            options.MaxBytes = 0;
            // Proves that the reported quality is the one really used: encoding again with it has
            // to give the same bytes.
            EXPECT_EQ(EncodeCopy(photo, options, copy.Quality, nullptr).Bytes, copy.Bytes) << "the copy is at its quality";
            // The other half of the claim: one step higher must already break the budget, so a
            // search that stops too early fails here.
            EXPECT_GT(EncodeCopy(photo, options, copy.Quality + 1, nullptr).Bytes.size(), budget)
                << "quality " << copy.Quality + 1 << " fits too";
        }
    }
}

TEST(CopyBudget, ABudgetTooSmallForAnyQualityWritesTheLowestWithAWarning) {
    test::TTempDir dir;
    const std::string source = dir.File("big.jpg");
    test::WriteTestJpeg(source, 400, 300);
    // No quality brings a 200x150 JPEG under 100 bytes, since its headers and tables alone take
    // more. The copy is still written and the run still succeeds.
    TRun run = Scale({"--width", "200", "--max-bytes", "100", source});
    EXPECT_EQ(run.Status, 0);
    const std::string copy = dir.File("big 200x150.jpg");
    // The size in the message is compared with the file on disk, so the warning has to report what
    // was really written.
    EXPECT_EQ(run.Err, source + ": warning: even at quality 1 its copy has " +
                           std::to_string(fs::file_size(copy)) + " bytes, more than the 100 asked for\n");
    run = Scale({"--width", "200", "--max-bytes", "4k", "--format", "webp", source});
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Err, "");
    // The "4k" of the command line means 4 * 1024 bytes.
    EXPECT_LE(fs::file_size(dir.File("big 200x150.webp")), 4096u);
}

// exiftool's view of files, read in one run: file -> tag name -> value
// (numbers as numbers).
std::map<std::string, std::map<std::string, std::string>> ExifToolTags(const std::vector<std::string>& files) {
    // -S prints each tag as "Name: value" and -n prints raw numbers, so orientation comes as 6 and
    // not as words. Tags a file lacks are left out, which lets the tests count them.
    std::string command = "/usr/bin/exiftool -S -n -Make -Model -DateTimeOriginal -Copyright -GPSLatitude "
                          "-Orientation -ExifImageWidth -ExifImageHeight -ThumbnailLength -Creator";
    for (const std::string& file : files) {
        command += " '" + file + "'";
    }
    std::map<std::string, std::map<std::string, std::string>> tags;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return tags;
    }
    // Several files come each after a line "======== FILE".
    std::string file = files.size() == 1 ? files.front() : "";
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        // Removes the line end. On a blank line the search gives npos, and npos + 1 is 0, so the
        // whole text goes.
        text.erase(text.find_last_not_of("\r\n") + 1);
        // Splits at the first colon followed by a space. The date value "2020:01:02 03:04:05" has
        // no space after its colons and stays whole.
        const std::size_t colon = text.find(": ");
        if (text.starts_with("======== ")) {
            // The eight signs and the space make 9 characters; the rest is the path as it was
            // given on the command line, so it fits as the key for the lookup.
            file = text.substr(9);
        } else if (colon != std::string::npos) {
            tags[file][text.substr(0, colon)] = text.substr(colon + 2);
        }
    }
    pclose(pipe);
    return tags;
}

TEST(CopyMetadata, KeptWhereAskedWithoutLocationThumbnailOrStaleSizes) {
    if (!fs::exists("/usr/bin/exiftool")) {
        GTEST_SKIP() << "exiftool is not installed; scripts/install-deps.sh installs it";
    }
    test::TTempDir dir;
    const std::string source = dir.File("photo.jpg");
    const std::string thumb = dir.File("thumb.jpg");
    test::WriteTestJpeg(source, 400, 300);
    test::WriteTestJpeg(thumb, 16, 12);
    ASSERT_TRUE(RunTool("/usr/bin/exiftool -overwrite_original -Make=Canon '-Model=EOS 5D' "
                        "'-DateTimeOriginal=2020:01:02 03:04:05' '-Copyright=Jane Doe' -GPSLatitude=52.5 "
                        "-GPSLatitudeRef=N -Orientation#=6 -ExifImageWidth=400 -ExifImageHeight=300 "
                        "'-ThumbnailImage<=" + thumb + "' '" + source + "'"));
    // The source must really have a thumbnail, or its absence from the copies would prove nothing.
    ASSERT_EQ(ExifToolTags({source})[source].count("ThumbnailLength"), 1u);

    // What one set of options should leave in the copy. Size is the expected EXIF width and
    // height, which must follow the pixels of the copy and not those of the source.
    struct TCase {
        std::vector<std::string> Args;  // the last one names the copy
        const char* Size;
        bool Location;
        const char* Orientation;
    };
    const TCase cases[] = {
        {{"--keep-metadata"}, "200x150", false, "6"},  // pixels as stored: the tag still holds
        {{"--keep-metadata", "--strip-location"}, "200x150", false, "6"},
        {{"--keep-metadata", "--keep-location"}, "200x150", true, "6"},
        {{"--keep-metadata", "--auto-orient"}, "150x200", false, "1"},
        {{"--no-enlarge"}, "", false, ""},  // nothing is copied unless asked
    };
    // The copies are only collected here, so that exiftool can read them all in one run. The
    // pointers refer to cases, which lives until the end of the test.
    std::vector<std::pair<std::string, const TCase*>> copies;
    for (const char* format : {"jpeg", "webp", "avif", "png"}) {
        for (const TCase& c : cases) {
            std::vector<std::string> args = c.Args;
            // The format and the last option together give each copy a name of its own, so all of
            // them still exist when exiftool runs.
            const std::string name = std::string(format) + c.Args.back();
            args.insert(args.end(), {"--long", "200", "--format", format, "--name", name, source});
            const TRun run = Scale(args);
            ASSERT_EQ(run.Status, 0) << run.Err;
            EXPECT_EQ(run.Err, "") << name;
            copies.emplace_back(dir.File(name + std::string(FormatExtension(*ParseOutputFormat(format)))), &c);
        }
    }
    std::vector<std::string> files;
    for (const auto& copy : copies) {
        files.push_back(copy.first);
    }
    auto tags = ExifToolTags(files);
    for (const auto& [file, c] : copies) {
        SCOPED_TRACE(file);
        std::map<std::string, std::string>& copy = tags[file];
        // This row stands for a run without any metadata option. An absent file entry gives an
        // empty map here, which is just what is expected.
        if (c->Args.back() == "--no-enlarge") {
            EXPECT_TRUE(copy.empty());
            continue;
        }
        EXPECT_EQ(copy["Make"], "Canon");
        EXPECT_EQ(copy["Model"], "EOS 5D");
        EXPECT_EQ(copy["DateTimeOriginal"], "2020:01:02 03:04:05");
        EXPECT_EQ(copy["Copyright"], "Jane Doe");
        // Uses count because reading with [] would add the tag as an empty string.
        EXPECT_EQ(copy.count("GPSLatitude"), c->Location ? 1u : 0u);
        // With --auto-orient the pixels are turned, 200x150 becoming 150x200, so the tag must drop
        // from 6 to 1 or viewers would turn the picture again.
        EXPECT_EQ(copy["Orientation"], c->Orientation);
        EXPECT_EQ(copy["ExifImageWidth"] + "x" + copy["ExifImageHeight"], c->Size);
        EXPECT_EQ(copy.count("ThumbnailLength"), 0u);
    }
}

// HEIF and JPEG XL hold their metadata in items and boxes of ISO base media,
// which Exiv2 0.27 reads for JPEG XL only; libheif has already turned a
// HEIF's pixels as its file says, while JPEG XL's stay as stored.
TEST(CopyMetadata, HeifAndJpegXlSourcesKeepTheirs) {
    test::TTempDir dir;
    const std::string jpeg = dir.File("photo.jpg");
    test::WriteTestJpeg(jpeg, 120, 90);
    struct TCase {
        const char* Name;
        const char* Encoder;
        const char* Orientation;
    };
    const TCase cases[] = {
        {"photo.heic", "/usr/bin/heif-enc -q 80 '%s' -o '%s'", "1"},
        {"photo.avif", "/usr/bin/heif-enc --avif -q 80 '%s' -o '%s'", "1"},
        {"photo.jxl", "/usr/bin/cjxl '%s' '%s'", "6"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string source = dir.File(c.Name);
        char encode[512];
        // The encoder text is the format string itself: its first %s takes the JPEG and its second
        // the file to write.
        std::snprintf(encode, sizeof encode, c.Encoder, jpeg.c_str(), source.c_str());
        ASSERT_TRUE(RunTool(encode));
        // The tags are written after encoding, so they do not depend on what the encoders pass on.
        // The creator goes into XMP and the others into EXIF, which covers both kinds. The # makes
        // exiftool take the 6 as a raw value.
        ASSERT_TRUE(RunTool("/usr/bin/exiftool -overwrite_original -Make=Canon -GPSLatitude=52.5 -GPSLatitudeRef=N "
                            "-Orientation#=6 -XMP-dc:Creator=Jane '" + source + "'"));
        const TRun run = Scale({"--width", "60", "--keep-metadata", "--name", "copy", source});
        ASSERT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(run.Err, "");
        const std::string copy = dir.File("copy.jpg");
        // Read at once, since every source writes the same copy.jpg.
        std::map<std::string, std::string> tags = ExifToolTags({copy})[copy];
        EXPECT_EQ(tags["Make"], "Canon");
        EXPECT_EQ(tags["Creator"], "Jane");
        EXPECT_EQ(tags["Orientation"], c.Orientation);
        // The new width of the 120x90 picture, so a size tag matches the copy even when the source
        // had none.
        EXPECT_EQ(tags["ExifImageWidth"], "60");
        EXPECT_EQ(tags.count("GPSLatitude"), 0u);
    }
}

TEST(CopyMetadata, BrokenMetadataLeavesTheCopyWithoutIt) {
    test::TTempDir dir;
    const std::string source = dir.File("broken.jpg");
    test::WriteTestJpeg(source, 80, 60);
    std::vector<std::uint8_t> jpeg = test::ReadBytes(source);
    // An EXIF block whose first directory lies far past its end.
    const std::vector<std::uint8_t> segment{0xFF, 0xE1, 0, 16, 'E', 'x', 'i', 'f', 0, 0,
                                            'I',  'I',  42, 0, 0x00, 0xFF, 0xFF, 0x7F};
    // The two bytes skipped are the start marker, which must stay first in a JPEG. The segment's
    // length of 16 counts itself but not its marker, and the directory offset reads as 0x7FFFFF00
    // in little-endian order, far beyond the 8 bytes of EXIF data present.
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    test::WriteBytes(source, jpeg);
    // Both formats have to get past the bad block: it may cost the metadata, but not the copy or
    // the exit status.
    for (const char* format : {"jpeg", "png"}) {
        const TRun run = Scale({"--width", "40", "--keep-metadata", "--format", format, source});
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_TRUE(run.Out.ends_with(source + " scaled\n"));
    }
}

}  // namespace
}  // namespace velmora
