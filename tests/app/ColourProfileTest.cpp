// Colour profiles travel from the source into the copy; --srgb applies them
// instead; profiles that cannot serve are left out with one warning.

#include <gtest/gtest.h>

#include <lcms2.h>
#include <libheif/heif.h>
#include <png.h>
#include <webp/demux.h>

#include <csetjmp>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "CliRun.h"
#include "app/CopyOutput.h"
#include "color/IccProfile.h"
#include "platform/JpegCodec.h"
#include "platform/Stream.h"
#include "support/EncodedFixtures.h"
#include "support/TestSupport.h"

namespace velmora::test {
namespace {

// Adobe RGB (1998) primaries on D65, with a 2.2 curve.
std::vector<std::uint8_t> AdobeRgbProfile() {
    // Red, green and blue chromaticities as x,y pairs, then the white point, the code of the curve
    // and the description. The info test searches for this description, so the two texts must stay
    // the same.
    TSignalledColour colour{0.64, 0.33, 0.21, 0.71, 0.15, 0.06, 0.3127, 0.3290, 4, "Adobe RGB (test)"};
    return BuildProfile(colour);
}

// Gives back the bytes of the profile embedded in the JPEG at this path. The tests take an empty
// vector to mean that the copy carries none.
std::vector<std::uint8_t> CopyProfile(const std::string& copy) {
    return ReadJpegIccProfile(ReadBytes(copy));
}

// Four flat patches, so colours can be compared away from any edge.
TDib PatchDib() {
    // Each patch is 20 pixels wide, so width 40 gives a 40x10 copy, which is the size the tests
    // below look for in file names.
    TDib dib = TDib::Create(80, 20, TPixelFormat::pf24bit);
    const std::uint8_t patches[4][3] = {{40, 60, 200}, {30, 180, 60}, {200, 50, 40}, {128, 128, 128}};  // BGR
    for (std::uint32_t y = 0; y < dib.Height; ++y) {
        for (std::uint32_t x = 0; x < dib.Width; ++x) {
            // x / 20 picks the patch: 0 to 19 give patch 0, and 60 to 79 give patch 3. A wider
            // bitmap would need more patches, as column 80 would already read past the table.
            std::copy_n(patches[x / 20], 3, dib.Row(y) + 3 * x);
        }
    }
    return dib;
}

std::string WriteJpegWithProfile(const TTempDir& dir, const std::string& name, const TDib& dib,
                                 const std::vector<std::uint8_t>& profile) {
    TMemoryStream stream;
    // The profile goes in as it is handed over, which lets the tests plant broken, grey and padded
    // ones as well as good ones.
    EncodeJpeg(dib, 95, stream, profile);
    const std::string file = dir.File(name);
    WriteBytes(file, stream.Bytes());
    return file;
}

TEST(ColourProfiles, AnRgbProfileIsCarriedByteForByte) {
    if (!HaveTool("convert")) {
        GTEST_SKIP() << "needs convert";
    }
    TTempDir dir;
    const std::vector<std::uint8_t> adobe = AdobeRgbProfile();
    // Without this check an empty profile would equal the empty result of a copy that lost its
    // own, and the comparison below would prove nothing.
    ASSERT_FALSE(adobe.empty());
    const std::string iccFile = dir.File("adobe.icc");
    WriteBytes(iccFile, adobe);
    // ImageMagick attaches the profile to pictures that have none: a JPEG
    // and a PNG as other programs write them.
    const std::string png = MakePhotoPng(dir, "photo", 90, 60);
    ASSERT_FALSE(png.empty());
    for (const std::string name : {"tagged.jpg", "tagged.png", "tagged.tif", "tagged.psd"}) {
        const std::string tagged = dir.File(name);
        ASSERT_TRUE(RunQuietly("convert " + Quoted(png) + " -profile " + Quoted(iccFile) + " " + Quoted(tagged)));
        // Half of 90x60 is 45x30, hence the size in the name of the copy.
        const TRun run = Scale({"--width", "45", tagged});
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(run.Err, "");
        const std::string stem = std::filesystem::path(name).stem().string();
        // All four sources share the stem "tagged", so each round writes the same "tagged
        // 45x30.jpg". The comparison therefore has to come before the next round replaces it.
        EXPECT_EQ(CopyProfile(dir.File(stem + " 45x30.jpg")), adobe) << name;
    }
}

TEST(ColourProfiles, CopiesOfFilesWithoutProfileCarryNone) {
    TTempDir dir;
    WriteTestJpeg(dir.File("plain.jpg"), 90, 60);
    const TRun run = Scale({"--width", "45", dir.File("plain.jpg")});
    // Stops here on failure, because there would be no copy to read. The check below then shows
    // that an untagged source does not gain a default profile on the way.
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_TRUE(CopyProfile(dir.File("plain 45x30.jpg")).empty());
}

// A profile lcms2 cannot open, and a grey one on a colour copy, are left out;
// only the broken one is worth a warning.
TEST(ColourProfiles, ProfilesThatCannotDescribeTheCopyAreLeftOut) {
    TTempDir dir;
    // Long enough to hold the 128-byte ICC header but without its "acsp" signature, so the content
    // is what makes it unusable and not merely its length.
    const std::vector<std::uint8_t> garbage(300, 0x5A);
    const std::string broken = WriteJpegWithProfile(dir, "broken.jpg", PatchDib(), garbage);
    // Once with the profile to be carried and once with it to be applied: both ways have to end in
    // a plain copy and the same single warning.
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, std::vector<std::string>{"--srgb"}}) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"--width", "40", broken});
        const TRun run = Scale(args);
        EXPECT_EQ(run.Status, 0) << run.Err;
        // rfind with position 0 can match only at the very start, so this is a prefix test: 0 when
        // the text begins this way, npos otherwise. The reason that follows the prefix is left
        // open.
        EXPECT_EQ(run.Err.rfind(broken + ": warning: colour profile ignored: ", 0), 0u) << run.Err;
        // One line end means one warning line, so the profile may not be reported a second time
        // when it is looked at again.
        EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
        EXPECT_TRUE(CopyProfile(dir.File("broken 40x10.jpg")).empty());
    }

    // The deleters are lcms2's own free functions, and unique_ptr skips them for null. The curve
    // is declared before the profile built from it and so is freed after it.
    const std::unique_ptr<cmsToneCurve, decltype(&cmsFreeToneCurve)> curve(cmsBuildGamma(nullptr, 2.2),
                                                                             &cmsFreeToneCurve);
    const std::unique_ptr<void, decltype(&cmsCloseProfile)> grey(cmsCreateGrayProfile(cmsD50_xyY(), curve.get()),
                                                                    &cmsCloseProfile);
    std::vector<std::uint8_t> greyBytes;
    if (grey) {
        cmsUInt32Number size = 0;
        // With a null buffer lcms2 only reports the size needed. The second call then writes into
        // a buffer of that size.
        cmsSaveProfileToMem(grey.get(), nullptr, &size);
        greyBytes.resize(size);
        cmsSaveProfileToMem(grey.get(), greyBytes.data(), &size);
    }
    // An empty vector would make an untagged JPEG, for which the checks below would pass without a
    // grey profile ever being tried.
    ASSERT_FALSE(greyBytes.empty());
    const std::string greyFile = WriteJpegWithProfile(dir, "grey.jpg", PatchDib(), greyBytes);
    const TRun run = Scale({"--width", "40", greyFile});
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Err, "");
    EXPECT_TRUE(CopyProfile(dir.File("grey 40x10.jpg")).empty());
}

// The ICC profile of each copy format, read back by the format's own library.
std::vector<std::uint8_t> JpegProfile(const std::vector<std::uint8_t>& file) {
    return ReadJpegIccProfile(file);
}

std::vector<std::uint8_t> WebpProfile(const std::vector<std::uint8_t>& file) {
    // Only points at the caller's bytes, as does the demuxer made from it, so file must stay alive
    // until the profile has been copied out.
    const WebPData data{file.data(), file.size()};
    const std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemux(&data), &WebPDemuxDelete);
    std::vector<std::uint8_t> profile;
    // Starts zeroed because the release below also runs when no demuxer was made or no chunk was
    // found.
    WebPChunkIterator chunk{};
    // WebP counts chunks from 1, so this asks for the first ICCP chunk. Its bytes belong to the
    // demuxer, which is why they are copied before it goes. A file without the chunk leaves the
    // result empty.
    if (demux && WebPDemuxGetChunk(demux.get(), "ICCP", 1, &chunk)) {
        profile.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
    }
    WebPDemuxReleaseChunkIterator(&chunk);
    return profile;
}

// Returns an empty vector both for a copy without an ICC profile and after a failure, but in the
// second case the test is already marked as failed. ADD_FAILURE is used because the ASSERT macros
// cannot stand in a function that returns a value.
std::vector<std::uint8_t> AvifProfile(const std::vector<std::uint8_t>& file) {
    const std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                              &heif_context_free);
    heif_image_handle* rawHandle = nullptr;
    // The order matters: the context must exist before it reads, and must have read before it can
    // give the primary image. It does not copy the input, so file has to outlive it.
    if (!context ||
        heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr).code !=
            heif_error_Ok ||
        heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) {
        ADD_FAILURE() << "libheif cannot read the copy";
        return {};
    }
    // Takes over the raw handle. It is declared after the context and so is released before it.
    const std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(
        rawHandle, &heif_image_handle_release);
    // A copy that only signals its colours by nclx codes, or says nothing about them, has no ICC
    // bytes to compare and counts as having no profile.
    if (heif_image_handle_get_color_profile_type(handle.get()) != heif_color_profile_type_prof) {
        return {};
    }
    // libheif writes exactly the size it reports here, so the vector has to be sized before it is
    // filled.
    std::vector<std::uint8_t> profile(heif_image_handle_get_raw_color_profile_size(handle.get()));
    if (heif_image_handle_get_raw_color_profile(handle.get(), profile.data()).code != heif_error_Ok) {
        ADD_FAILURE() << "libheif cannot hand over the copy's profile";
    }
    return profile;
}

// The file in memory and how far libpng has read it. Bytes is a reference, so the vector must
// outlive the source; At never passes its size, which the length check in ReadPngBytes relies on.
struct TPngSource {
    const std::vector<std::uint8_t>& Bytes;
    std::size_t At = 0;
};

// The read callback of libpng: it has to deliver exactly length bytes or report an error, since it
// cannot return a short count.
void ReadPngBytes(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<TPngSource*>(png_get_io_ptr(png));
    // Compares with what is left instead of adding to At, so a huge length cannot wrap. With 100
    // bytes and At 96, a request for 8 exceeds the 4 left and fails. png_error does not return, so
    // the copy below runs only when it fits.
    if (length > source->Bytes.size() - source->At) {
        png_error(png, "the copy ends early");
    }
    std::copy_n(source->Bytes.data() + source->At, length, out);
    source->At += length;
}

// Takes the place of libpng's default handler, which would print warnings among the test output.
void DropPngWarning(png_structp, png_const_charp) {}

// libpng longjmps on errors: no object with a destructor lives in this frame.
bool ReadPngIccp(TPngSource& source, std::vector<std::uint8_t>& profile) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, DropPngWarning);
    // A failed first allocation leaves info null too, so the one test of info below covers both,
    // and png_jmpbuf is not reached with a null png.
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // setjmp gives 0 when first passed. A later libpng error jumps back to it with another value,
    // so the cleanup below serves failed allocations and failed reads alike. png and info are not
    // changed after this point and so still hold their values after the jump.
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Comes after setjmp because reading can fail, and the error needs a place to jump to.
    png_set_read_fn(png, &source, ReadPngBytes);
    png_read_info(png, info);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep bytes = nullptr;
    png_uint_32 size = 0;
    // Gives 0 when the PNG has no iCCP chunk, which is no error: profile stays empty and the
    // function still returns true. The bytes belong to libpng and must be copied before the
    // structs are destroyed.
    if (png_get_iCCP(png, info, &name, &compression, &bytes, &size) != 0) {
        profile.assign(bytes, bytes + size);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

std::vector<std::uint8_t> PngProfile(const std::vector<std::uint8_t>& file) {
    // The source and the vector live in this frame, outside the reach of the jump, so their
    // destructors run normally even after a libpng error.
    TPngSource source{file};
    std::vector<std::uint8_t> profile;
    EXPECT_TRUE(ReadPngIccp(source, profile)) << "libpng cannot read the copy";
    return profile;
}

// Every way of writing the copy carries the source's profile byte for byte,
// and a source without one gives copies without one.
TEST(ColourProfiles, EveryCopyFormatCarriesTheProfile) {
    using TProfileOf = std::vector<std::uint8_t> (*)(const std::vector<std::uint8_t>&);
    // Each row holds the options of one run, the extension of the file it writes and the reader
    // for that format. The --keep-metadata rows show that adding metadata leaves the profile in
    // place.
    const struct {
        std::vector<std::string> Args;
        const char* Extension;
        TProfileOf ProfileOf;
    } outputs[] = {
        {{}, ".jpg", &JpegProfile},
        {{"--progressive"}, ".jpg", &JpegProfile},
        {{"--max-bytes", "200k"}, ".jpg", &JpegProfile},
        {{"--keep-metadata"}, ".jpg", &JpegProfile},
        {{"--format", "webp"}, ".webp", &WebpProfile},
        {{"--format", "webp", "--keep-metadata"}, ".webp", &WebpProfile},
        {{"--format", "avif"}, ".avif", &AvifProfile},
        {{"--format", "avif", "--keep-metadata"}, ".avif", &AvifProfile},
        {{"--format", "png"}, ".png", &PngProfile},
        {{"--format", "png", "--keep-metadata"}, ".png", &PngProfile},
    };
    TTempDir dir;
    const std::vector<std::uint8_t> adobe = AdobeRgbProfile();
    ASSERT_FALSE(adobe.empty());
    // EXIF in both, so --keep-metadata has something to write.
    for (const bool tagged : {true, false}) {
        const std::string source = dir.File(tagged ? "tagged.jpg" : "plain.jpg");
        TMemoryStream stream;
        // Both branches are spelled out as spans because the conditional needs one type. The empty
        // span stands for no profile.
        EncodeJpeg(PatchDib(), 95, stream, tagged ? std::span<const std::uint8_t>(adobe) : std::span<const std::uint8_t>());
        // A vector of its own, since the EXIF segment has to be inserted into the bytes.
        // Orientation 1 means upright, so the picture itself stays as it is.
        std::vector<std::uint8_t> jpeg(stream.Bytes().begin(), stream.Bytes().end());
        InsertExifOrientation(jpeg, 1);
        WriteBytes(source, jpeg);
        for (const auto& output : outputs) {
            std::string trace = source;
            for (const std::string& arg : output.Args) {
                trace += " " + arg;
            }
            SCOPED_TRACE(trace);
            std::vector<std::string> args = output.Args;
            // Every run names its copy "copy", so rows with the same extension replace each
            // other's file. That is why the copy is read straight after its run.
            args.insert(args.end(), {"--width", "40", "--name", "copy", source});
            const TRun run = Scale(args);
            ASSERT_EQ(run.Status, 0) << run.Err;
            EXPECT_EQ(run.Err, "");
            const std::vector<std::uint8_t> copy = ReadBytes(dir.File(std::string("copy") + output.Extension));
            // Compares all bytes and not just the presence of a profile, so one rebuilt with equal
            // colours would fail too.
            EXPECT_EQ(output.ProfileOf(copy), tagged ? adobe : std::vector<std::uint8_t>{});
        }
    }
}

// libpng checks more than lcms2: a profile longer than its header says goes
// into the other formats but leaves the PNG copy without one, with a warning.
TEST(ColourProfiles, AProfileLibpngRefusesIsLeftOutOfThePng) {
    TTempDir dir;
    std::vector<std::uint8_t> padded = AdobeRgbProfile();
    // Four bytes are added but the size field at the start of the ICC header keeps its old value,
    // so the header and the real length disagree.
    padded.resize(padded.size() + 4, 0);
    const std::string source = WriteJpegWithProfile(dir, "padded.jpg", PatchDib(), padded);
    const TRun run = Scale({"--format", "png", "--width", "40", source});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err.rfind(source + ": warning: colour profile ignored: libpng refuses it: ", 0), 0u) << run.Err;
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
    // The run succeeds and the pixels are written; only the profile is missing from the PNG.
    EXPECT_TRUE(PngProfile(ReadBytes(dir.File("padded 40x10.png"))).empty());
}

// The profile's bytes count against the budget like the picture's.
TEST(ColourProfiles, ABudgetCountsTheProfile) {
    const std::vector<std::uint8_t> adobe = AdobeRgbProfile();
    const TDib picture = GradientDib(320, 240);
    for (const TOutputFormat format : {TOutputFormat::Jpeg, TOutputFormat::Webp}) {
        SCOPED_TRACE(std::string(FormatName(format)));
        TOutputOptions options;
        options.Format = format;
        const std::size_t bare = EncodeCopy(picture, options, 90, nullptr).Bytes.size();
        // Halfway between the two sizes at quality 90. If the picture takes 20000 bytes and the
        // profile 600, the budget is 20300: enough for the picture alone, about 300 short with the
        // profile.
        options.MaxBytes = bare + adobe.size() / 2;
        const TEncodedCopy copy = EncodeCopy(picture, options, 90, nullptr, adobe);
        EXPECT_FALSE(copy.OverBudget);
        EXPECT_LT(copy.Quality, 90) << "the picture alone fitted at 90, the profile did not";
        EXPECT_LE(copy.Bytes.size(), options.MaxBytes);
        // The room has to come from a lower quality, not from dropping or shortening the profile.
        EXPECT_EQ(format == TOutputFormat::Jpeg ? ReadJpegIccProfile(copy.Bytes) : WebpProfile(copy.Bytes), adobe);
    }
}

// sRGB's pure red in Display P3 coordinates is a published value: a profile
// that puts it there has P3's primaries.
void ExpectDisplayP3(const std::vector<std::uint8_t>& profile) {
    const std::unique_ptr<void, decltype(&cmsCloseProfile)> p3(
        cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())), &cmsCloseProfile);
    const std::unique_ptr<void, decltype(&cmsCloseProfile)> srgb(cmsCreate_sRGBProfile(), &cmsCloseProfile);
    // An ASSERT only leaves the function it stands in, and that function must return void. The
    // calling test goes on after a failure here.
    ASSERT_TRUE(p3 && srgb);
    // Converts from sRGB into the profile under test, so the numbers that come out are coordinates
    // in that profile's own primaries.
    const std::unique_ptr<void, decltype(&cmsDeleteTransform)> toP3(
        cmsCreateTransform(srgb.get(), TYPE_RGB_8, p3.get(), TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0),
        &cmsDeleteTransform);
    ASSERT_TRUE(toP3);
    const std::uint8_t red[3] = {255, 0, 0};
    std::uint8_t inP3[3] = {};
    // The last argument counts pixels, not bytes: one pixel of three bytes on each side.
    cmsDoTransform(toP3.get(), red, inP3, 1);
    // A profile with sRGB's primaries would leave red at 255, 0, 0 and fail on all three channels.
    // The margin of 3 allows for rounding in the curve and matrix.
    EXPECT_NEAR(inP3[0], 234, 3);
    EXPECT_NEAR(inP3[1], 51, 3);
    EXPECT_NEAR(inP3[2], 35, 3);
}

// AVIF signals Display P3 as nclx (primaries 12, sRGB curve): the copy gets
// a profile built for it. HEIC from phones carries an ICC profile, which
// Debian's heif-enc takes from its PNG input.
TEST(ColourProfiles, DisplayP3HeifCopiesCarryP3) {
    if (!HaveTool("heif-enc") || !HaveTool("avifenc") || !HaveTool("convert")) {
        GTEST_SKIP() << "needs heif-enc, avifenc and convert";
    }
    TTempDir dir;
    const std::string png = MakePhotoPng(dir, "photo", 64, 48);
    const std::string avif = dir.File("nclx.avif");
    // The three numbers are the codes for primaries, transfer curve and matrix. Only the resulting
    // profile is checked in this test, not the pixels.
    ASSERT_TRUE(RunQuietly("avifenc -s 9 --cicp 12/13/6 " + Quoted(png) + " " + Quoted(avif)));
    ASSERT_EQ(Scale({"--width", "32", avif}).Status, 0);
    const std::vector<std::uint8_t> built = CopyProfile(dir.File("nclx 32x24.jpg"));
    // Must hold before the profile is opened below, as there is nothing for lcms2 to read in an
    // empty one.
    ASSERT_FALSE(built.empty());
    EXPECT_EQ(InspectProfile(built).Description, "Display P3");
    ExpectDisplayP3(built);

    // The description differs from the "Display P3" of the built profile, so the byte comparison
    // at the end can pass only if the file's own profile was carried and not replaced by a built
    // one.
    const std::vector<std::uint8_t> p3 =
        BuildProfile({0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290, 13, "Display P3 (test)"});
    WriteBytes(dir.File("p3.icc"), p3);
    const std::string tagged = dir.File("tagged.png");
    const std::string heic = dir.File("icc.heic");
    ASSERT_TRUE(RunQuietly("convert " + Quoted(png) + " -profile " + Quoted(dir.File("p3.icc")) + " " +
                           Quoted(tagged)));
    ASSERT_TRUE(RunQuietly("heif-enc -q 80 " + Quoted(tagged) + " -o " + Quoted(heic)));
    ASSERT_EQ(Scale({"--width", "32", heic}).Status, 0);
    EXPECT_EQ(CopyProfile(dir.File("icc 32x24.jpg")), p3);
}

// A JPEG XL coded in its XYB space from a picture whose profile the
// codestream cannot name: the decoder gives linear sRGB, which the copy
// must not carry as such; it carries the source's profile and its pixels.
TEST(ColourProfiles, AJpegXlKeepsAProfileItsCodestreamCannotName) {
    if (!HaveTool("cjxl") || !HaveTool("convert")) {
        GTEST_SKIP() << "needs cjxl and convert";
    }
    TTempDir dir;
    const std::vector<std::uint8_t> adobe = AdobeRgbProfile();
    const std::string tagged = WriteJpegWithProfile(dir, "adobe.jpg", PatchDib(), adobe);
    const std::string png = dir.File("adobe.png");
    const std::string jxl = dir.File("xyb.jxl");
    ASSERT_TRUE(RunQuietly("convert " + Quoted(tagged) + " " + Quoted(png)));
    // Quality 95 is lossy, and lossy coding of a picture is what uses the XYB space.
    ASSERT_TRUE(RunQuietly("cjxl -q 95 " + Quoted(png) + " " + Quoted(jxl)));
    // The copy keeps the full 80x20 size and the highest quality, so scaling and JPEG loss add
    // little to the differences measured below.
    const TRun run = Scale({"--quality", "100", "--width", "80", jxl});
    ASSERT_EQ(run.Status, 0) << run.Err;
    const std::string copy = dir.File("xyb 80x20.jpg");
    EXPECT_EQ(CopyProfile(copy), adobe);

    const auto ours = LoadAsRgba(copy);
    const auto source = LoadAsRgba(png);
    ASSERT_TRUE(ours && source);
    for (std::uint32_t patch = 0; patch < 4; ++patch) {
        // Gives 10, 30, 50 and 70, the middle of each patch; row 10 is the middle of the height.
        // There the blur at the patch edges does not count.
        const std::uint32_t x = patch * 20 + 10;
        for (int c = 0; c < 3; ++c) {
            // Both files carry the same profile, so equal numbers mean equal colours. Linear
            // values left unconverted would be far outside the margin: 128 in sRGB is about 55 in
            // linear light.
            EXPECT_NEAR(ours->At(x, 10)[c], source->At(x, 10)[c], 4) << "patch " << patch << " channel " << c;
        }
    }
}

// --srgb: the pixels are converted, the copy has no profile, and the colours
// agree with libvips's conversion of the same file.
TEST(ColourProfiles, SrgbConvertsAsVipsDoesAndCarriesNoProfile) {
    if (!HaveTool("vips")) {
        GTEST_SKIP() << "needs vips";
    }
    TTempDir dir;
    const std::string tagged = WriteJpegWithProfile(dir, "adobe.jpg", PatchDib(), AdobeRgbProfile());
    const std::string reference = dir.File("reference.png");
    // --embedded makes vips start from the profile inside the file, as --srgb does, so both
    // conversions have the same input.
    ASSERT_TRUE(RunQuietly("vips icc_transform " + Quoted(tagged) + " " + Quoted(reference) +
                           " srgb --intent perceptual --embedded"));
    const TRun run = Scale({"--srgb", "--quality", "100", "--width", "80", tagged});
    ASSERT_EQ(run.Status, 0) << run.Err;
    const std::string copy = dir.File("adobe 80x20.jpg");
    EXPECT_TRUE(CopyProfile(copy).empty());

    const auto ours = LoadAsRgba(copy);
    const auto theirs = ReadPngReference(reference);
    ASSERT_TRUE(ours && theirs);
    const auto unconverted = LoadAsRgba(tagged);
    // Guards against a hollow pass: if neither program applied the profile, their results would
    // agree as well.
    bool anyChanged = false;
    for (std::uint32_t patch = 0; patch < 4; ++patch) {
        const std::uint32_t x = patch * 20 + 10;
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(ours->At(x, 10)[c], theirs->At(x, 10)[c], 3) << "patch " << patch << " channel " << c;
            // More than 5 is beyond the margin of 3 allowed above. One moved channel is enough,
            // since the grey patch stays nearly where it is: both spaces have the same white and
            // similar curves.
            anyChanged = anyChanged || std::abs(ours->At(x, 10)[c] - unconverted->At(x, 10)[c]) > 5;
        }
    }
    EXPECT_TRUE(anyChanged) << "Adobe RGB colours should move on the way to sRGB";
}

TEST(ColourProfiles, InfoNamesTheProfile) {
    TTempDir dir;
    const std::string tagged = WriteJpegWithProfile(dir, "adobe.jpg", PatchDib(), AdobeRgbProfile());
    WriteTestJpeg(dir.File("plain.jpg"), 16, 16);
    // The line end belongs to the search text, so the description has to match to its last
    // character.
    EXPECT_NE(RunCli({"info", tagged}).Out.find("ColourProfile: Adobe RGB (test)\n"), std::string::npos);
    EXPECT_NE(RunCli({"info", dir.File("plain.jpg")}).Out.find("ColourProfile: none\n"), std::string::npos);
}

}  // namespace
}  // namespace velmora::test
