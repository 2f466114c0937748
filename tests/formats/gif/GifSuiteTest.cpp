// The shared suites' GIF files against their manifest. The reader loads the
// first image alone: its own size, not placed on the logical screen (which
// is what the manifest's size is), without transparency and without the
// background canvas. Every file where that, or a choice of this reader,
// makes the outcome differ from the manifest is listed below with the reason.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "formats/gif/Gif.h"
#include "formats/SuiteSupport.h"

namespace velmora {
namespace {

using test::kNotAnImage;

// The values are separate bits because one file can deviate in several ways, as kFrameOnly |
// kTransparency = 3 does. kRefused and kLoads turn the manifest's verdict round; the other three
// describe how the size or pixels of a loaded file differ.
enum Deviation : unsigned {
    kFrameOnly = 1,      // the first image's rectangle is not the logical screen
    kTransparency = 2,   // transparent pixels show their palette colour
    kCombinedFrame = 4,  // the reference's first frame combines several images
    kRefused = 8,        // valid in the manifest, refused here (Error says how)
    kLoads = 16,         // corrupt in the manifest, loads here
};

// The callback below reads Kinds and Error. Error must be set when Kinds has kRefused, because it
// is then compared with the text the reader gave.
struct TKnownDeviation {
    unsigned Kinds;
    const char* Error;  // for kRefused: the message, or kNotAnImage
    const char* Reason;
};

// Keys are suite paths with forward slashes. An entry has to carry each kind that applies and no
// other: the size check, for one, fails for a missing kFrameOnly as well as for a needless one.
const std::map<std::string, TKnownDeviation> kDeviations{
    {"image-rs/images/gif/anim/any-disposal.gif",
     {kFrameOnly | kTransparency, nullptr, "first image 16x16 of a 32x32 screen; one transparent pixel"}},
    {"image-rs/images/gif/anim/border_touching_layers.gif", {kFrameOnly, nullptr, "first image 100x50 of 100x100"}},
    {"image-rs/images/gif/anim/issue_1455_undersized.gif", {kFrameOnly, nullptr, "first image 50x50 of 100x100"}},
    {"image-rs/images/gif/anim/large-gif-anim-combine.gif", {kFrameOnly, nullptr, "first image 630x870 of 1000x1000"}},
    {"image-rs/images/gif/anim/mixed-disposal.gif",
     {kFrameOnly | kTransparency, nullptr, "first image 16x16 of 32x32; one transparent pixel"}},
    {"image-rs/images/gif/anim/oob.gif",
     {kFrameOnly | kTransparency, nullptr, "16x16 image at (24, 24) runs off the 32x32 screen; transparent pixels"}},
    {"image-rs/images/gif/simple/alpha_gif_a.gif", {kTransparency, nullptr, "half the pixels are transparent"}},
    {"image-rs/images/gif/simple/issue_1455_oversized.gif",
     {kFrameOnly | kTransparency, nullptr, "16x16 image on a 10x10 screen is not cut; transparent pixels"}},
    {"oiio-images/gif/gif_animation.gif", {kFrameOnly, nullptr, "first image 10x10 of 30x30"}},
    {"oiio-images/gif/gif_test_disposal_method.gif", {kFrameOnly, nullptr, "first image 20x20 of 50x50"}},
    {"pillow/gif/first_frame_transparency.gif", {kFrameOnly, nullptr, "first image 50x50 of 75x50"}},
    {"peterdn-gif-test-suite/gifs/animated_transparent_loop_frames_out_of_bounds.gif",
     {kFrameOnly, nullptr, "the first image lies outside the screen; it is shown on its own"}},
    {"peterdn-gif-test-suite/gifs/animated_transparent_firstframerestoreprev_loop.gif",
     {kTransparency, nullptr, "transparent background"}},
    {"peterdn-gif-test-suite/gifs/animated_transparent_frame_norestore_loop.gif",
     {kTransparency, nullptr, "transparent background"}},
    {"peterdn-gif-test-suite/gifs/animated_transparent_frame_restorebackground_loop.gif",
     {kTransparency, nullptr, "transparent background"}},
    {"peterdn-gif-test-suite/gifs/animated_transparent_frame_restoreprev_loop.gif",
     {kTransparency, nullptr, "transparent background"}},
    {"peterdn-gif-test-suite/gifs/animated_transparent_loop.gif", {kTransparency, nullptr, "transparent background"}},
    {"peterdn-gif-test-suite/gifs/animated_transparent_restoreprev_loop.gif",
     {kTransparency, nullptr, "transparent background"}},
    {"peterdn-gif-test-suite/gifs/static_transparent.gif", {kTransparency, nullptr, "transparent background"}},
    {"pygif-test-suite/transparent.gif", {kTransparency, nullptr, "one transparent pixel"}},
    {"pygif-test-suite/image-inside-bg.gif", {kFrameOnly, nullptr, "1x1 image inside the 2x2 background"}},
    {"pygif-test-suite/image-overlap-bg.gif", {kFrameOnly, nullptr, "2x2 image at (1, 1) is not placed"}},
    {"pygif-test-suite/image-outside-bg.gif", {kFrameOnly, nullptr, "2x2 image at (2, 2), off the screen"}},
    {"pygif-test-suite/images-combine.gif", {kFrameOnly, nullptr, "the first of four 1x1 images making the 2x2 frame"}},
    {"pygif-test-suite/high-color.gif", {kFrameOnly, nullptr, "the first of four 16x16 images making the 32x32 frame"}},
    {"pygif-test-suite/missing-pixels.gif", {kFrameOnly, nullptr, "1x1 image on a 2x2 background"}},
    {"pygif-test-suite/dispose-restore-background.gif", {kFrameOnly, nullptr, "1x1 first image of a 2x2 screen"}},
    {"pygif-test-suite/images-overlap.gif",
     {kCombinedFrame, nullptr, "the second image is drawn over the first in the reference's frame"}},
    {"pygif-test-suite/dispose-restore-previous.gif",
     {kCombinedFrame, nullptr, "the reference's first frame includes the second image"}},
    {"pygif-test-suite/no-data.gif",
     {kRefused, kNotAnImage, "no image, only the trailer: the surface stays empty (the suite expects the background)"}},
    {"pygif-test-suite/image-zero-width.gif",
     {kRefused, "Cannot load image. Invalid or unexpected GIF image format.",
      "width 0 takes the screen's width, and the image's LZW code size 59 is refused"}},
    {"pygif-test-suite/image-zero-height.gif",
     {kRefused, "Stream read error", "the local colour table is cut off by the end of the file"}},
    {"pygif-test-suite/image-zero-size.gif",
     {kRefused, "Stream read error", "the local colour table is cut off by the end of the file"}},
    {"pygif-test-suite/invalid-code.gif", {kLoads, nullptr, "the decoder drops codes beyond the table, without error"}},
    {"pygif-test-suite/invalid-colors.gif",
     {kLoads, nullptr, "indices beyond the 2-entry table load and show as black"}},
};

// Holds the first image's place and size beside the screen's size, since comparing the two tells
// whether a file belongs under kFrameOnly.
struct TFrameRect {
    std::int64_t Left = 0, Top = 0;
    std::uint32_t Width = 0, Height = 0;
    std::uint32_t ScreenWidth = 0, ScreenHeight = 0;
};

// The first image descriptor, found by the standard block walk.
std::optional<TFrameRect> FirstFrame(const std::filesystem::path& file) {
    const auto d = test::ReadBytes(file.string());
    // Joins two bytes, low byte first, without a bounds check; callers must know that at + 1 lies
    // inside the data.
    const auto word = [&](std::size_t at) { return static_cast<std::uint32_t>(d[at] | (d[at + 1] << 8)); };
    // 13 bytes are the 6-byte signature and the 7-byte screen descriptor, which the fixed reads up
    // to d[10] depend on.
    if (d.size() < 13) {
        return std::nullopt;
    }
    TFrameRect rect;
    rect.ScreenWidth = word(6);
    rect.ScreenHeight = word(8);
    // Bit 7 of byte 10 announces a global colour table, and its low three bits n give 2^(n+1)
    // entries of 3 bytes. For n = 7 that is 3 << 8 = 768 bytes, so the blocks start at 781;
    // without a table they start at 13.
    std::size_t pos = 13 + ((d[10] & 0x80) ? 3u << ((d[10] & 7) + 1) : 0);
    while (pos < d.size()) {
        const std::uint8_t block = d[pos++];
        // The nine bytes are four words and a packed byte. A descriptor cut short fails this test,
        // then fails the 0x21 test as well, and gives no frame.
        if (block == 0x2C && pos + 9 <= d.size()) {
            rect.Left = word(pos);
            rect.Top = word(pos + 2);
            // A size of 0 takes the screen's, as the reader does, so that the result can be
            // compared with the bitmap's size.
            rect.Width = word(pos + 4) != 0 ? word(pos + 4) : rect.ScreenWidth;
            rect.Height = word(pos + 6) != 0 ? word(pos + 6) : rect.ScreenHeight;
            return rect;
        }
        // Only extensions may come before the image. The trailer or a stray byte ends the search,
        // which is stricter than the reader, as that passes over stray bytes.
        if (block != 0x21) {
            return std::nullopt;
        }
        // The first ++pos skips the label. Each step then adds a sub-block's length plus its count
        // byte: from a count of 4 the position moves by 5, to the next count. The walk stops at
        // the 0 count or at the end of the data.
        for (++pos; pos < d.size() && d[pos] != 0; pos += d[pos] + 1u) {
        }
        // Steps over the 0 count. If the data ran out instead, the position is now past the end
        // and the outer loop stops.
        ++pos;
    }
    return std::nullopt;
}

// The raw RGBA of a pygif test's first frame, named in its .conf file.
std::optional<test::TRgbaImage> PygifFirstFrame(const std::filesystem::path& conf) {
    std::ifstream in(conf);
    std::map<std::string, std::map<std::string, std::string>> ini;
    std::string line, section;
    while (std::getline(in, line)) {
        if (line.starts_with('[')) {
            // For "[frame0]" the bracket is found at 7, so 6 characters from position 1 give
            // "frame0".
            section = line.substr(1, line.find(']') - 1);
        } else if (const auto eq = line.find(" = "); eq != std::string::npos) {
            // The separator is three characters long: "width = 32" splits at 5 and its value
            // starts at 8. Lines without the spaces around the sign are ignored.
            ini[section][line.substr(0, eq)] = line.substr(eq + 3);
        }
    }
    std::string frame;
    // Extraction stops at white space, so a list such as "frame0, frame1" yields "frame0,", and
    // the comma is removed below. A missing entry leaves the name empty.
    std::istringstream(ini["config"]["frames"]) >> frame;
    if (!frame.empty() && frame.back() == ',') {
        frame.pop_back();
    }
    if (frame.empty() || !ini[frame].contains("pixels")) {
        return std::nullopt;
    }
    // The pixel file is named relative to the .conf file. Width and height must be present in the
    // config section, since std::stoul throws on an empty string.
    return test::ReadRawRgba(conf.parent_path() / ini[frame]["pixels"],
                             static_cast<std::uint32_t>(std::stoul(ini["config"]["width"])),
                             static_cast<std::uint32_t>(std::stoul(ini["config"]["height"])));
}

TEST(GifSuite, FilesGiveTheirManifestOutcome) {
    // A return or a failed ASSERT inside the callback leaves the callback alone, not the whole
    // test.
    test::RunSuite("GIF", TGIFGraphic::Class, kDeviations, [](const test::TManifestRow& row, const std::string& key,
                                                              const test::TSuiteOutcome& outcome,
                                                              test::TSuiteTally& tally) {
        const auto known = kDeviations.find(key);
        // A file that is not listed gets 0 and must therefore agree with the manifest on every
        // point checked below.
        const unsigned kinds = known != kDeviations.end() ? known->second.Kinds : 0;
        // The outer != works as an exclusive or. A valid file with kRefused gives true != true, so
        // it must fail; a corrupt one with kLoads gives false != true, so it must load.
        const bool shouldLoad = (row.Expected == "valid") != ((kinds & (kRefused | kLoads)) != 0);
        ASSERT_EQ(outcome.Loaded(), shouldLoad) << outcome.Error;
        if (!outcome.Loaded()) {
            // A set bit means that the entry was found, so known may be dereferenced here. Corrupt
            // files that are not listed need only fail, with whatever message.
            if (kinds & kRefused) {
                EXPECT_EQ(outcome.Error, known->second.Error);
            }
            return;
        }

        // The file is parsed here a second time, apart from the reader, to get the size the bitmap
        // should have and the position for the pixel comparison.
        const std::optional<TFrameRect> frame = FirstFrame(row.File);
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(outcome.Bitmap->Width(), static_cast<int>(frame->Width));
        EXPECT_EQ(outcome.Bitmap->Height(), static_cast<int>(frame->Height));
        const bool frameIsScreen = frame->Left == 0 && frame->Top == 0 && frame->Width == frame->ScreenWidth &&
                                   frame->Height == frame->ScreenHeight;
        // Checked both ways: a listed file whose image fills the screen fails, and so does an
        // unlisted one whose image does not.
        EXPECT_EQ(!frameIsScreen, (kinds & kFrameOnly) != 0);
        // The manifest keeps sizes as text and means the screen, so this holds for kFrameOnly
        // files too.
        EXPECT_EQ(row.Width, std::to_string(frame->ScreenWidth));
        EXPECT_EQ(row.Height, std::to_string(frame->ScreenHeight));
        // Files listed as corrupt but loading are checked for size only, not for pixels.
        if (kinds & kLoads) {
            return;
        }

        // The reference is a pygif .conf file, the image named in the manifest, or for the peterdn
        // files a PNG beside the GIF: static_transparent.gif uses frames/static_transparent-0.png.
        std::optional<test::TRgbaImage> reference;
        if (row.Reference.extension() == ".conf") {
            reference = PygifFirstFrame(row.Reference);
        } else if (!row.Reference.empty()) {
            reference = tally.PngReference(row.Reference, key);
        } else if (key.starts_with("peterdn-gif-test-suite/")) {
            const std::string firstFrame = row.File.stem().string() + "-0.png";
            reference = tally.PngReference(row.File.parent_path() / "frames" / firstFrame, key);
        }
        // Without a reference the size checks are all there is, and the file does not count as
        // compared.
        if (!reference) {
            return;
        }
        ++tally.Compared;
        // The frame's position goes along because the bitmap holds the first image alone, while
        // the reference can cover the whole screen.
        const test::TComparison result = test::Compare(*outcome.Bitmap, *reference, frame->Left, frame->Top);
        // The PNG reader keeps a palette image's tRNS out of the surface, so a
        // palette PNG reference shows transparent pixels in their palette
        // colour; they are then compared like any other pixel.
        const bool referenceShowsAlpha = row.Reference.extension() == ".conf" || result.Transparent > 0;
        // A .conf reference holds raw alpha, so the flag is checked both ways. A PNG without
        // transparent pixels says nothing about the GIF, so the flag is then left unchecked.
        if (referenceShowsAlpha) {
            EXPECT_EQ(result.Transparent > 0, (kinds & kTransparency) != 0) << result.Transparent << " transparent";
        }
        // A kCombinedFrame file has to differ somewhere; if it came to match its reference, its
        // entry would fail here.
        EXPECT_EQ(result.Different > 0, (kinds & kCombinedFrame) != 0) << result.Different << " pixels differ";
    });
}

}  // namespace
}  // namespace velmora
