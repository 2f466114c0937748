// Files that claim the largest picture their header allows but hold a few
// hundred bytes: every reader must end within 2 s of CPU time and 64 MiB
// with its format's exact outcome (a copy with the rest blank, or its
// error), never convert the missing rows one by one nor allocate the
// claimed picture. And Deflate data that inflates a thousandfold is scaled
// as it streams, without the picture ever being held whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CliRun.h"
#include "RowFileMakers.h"
#include "app/Pipeline.h"
#include "formats/Registry.h"
#include "formats/png/PngTestFiles.h"
#include "formats/tiff/TiffTestFiles.h"
#include "platform/Exceptions.h"
#include "platform/JpegCodec.h"
#include "platform/Stream.h"
#include "support/ChildProcess.h"
#include "support/EncodedFixtures.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kSide = 65535;

class THost final : public TPipelineHost {
public:
    std::string SizeText() const override { return "45"; }
    bool WidthMode() const override { return true; }
    int JpegQuality() const override { return 85; }
    void SetStatusText(const std::string&) override {}
    void RepaintStatus() override {}
    void SetCursor(TCursorKind) override {}
    void WriteOutput(const std::string&, const std::string& target, std::span<const std::uint8_t>) override { Target = target; }

    std::string Target;
};

void PutBE16(Bytes& out, unsigned value) {
    out.insert(out.end(), {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

void PutBE32(Bytes& out, std::uint32_t value) {
    PutBE16(out, value >> 16);
    PutBE16(out, value & 0xFFFF);
}

void PutLE16(Bytes& out, unsigned value) {
    out.insert(out.end(), {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)});
}

void PutLE32(Bytes& out, std::uint32_t value) {
    PutLE16(out, value & 0xFFFF);
    PutLE16(out, value >> 16);
}

// A small JPEG of ours whose frame header is made to say 65500 x 65500 (the
// library's largest) and whose data is cut short.
Bytes Jpeg() {
    TMemoryStream stream;
    EncodeJpeg(test::GradientDib(64, 48), 90, stream);
    Bytes jpeg = stream.Bytes();
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            for (const std::size_t field : {i + 5, i + 7}) {
                jpeg[field] = 0xFF;
                jpeg[field + 1] = 0xDC;
            }
            break;
        }
    }
    jpeg.resize(jpeg.size() * 2 / 3);
    return jpeg;
}

// A one-row file of the streamed-rows makers whose header's height alone
// grows to 65535 or more.
Bytes Taller(Bytes file) {
    if (file[0] == 10) {
        file[10] = file[11] = 0xFF;  // PCX YMax
    } else {
        file[14] = file[15] = 0xFF;  // Targa height
    }
    return file;
}

// samples per pixel, photometric, rows per strip, and the strips listed.
Bytes Tiff(std::uint32_t samples, std::uint32_t photometric, std::uint32_t rowsPerStrip, const std::vector<Bytes>& strips) {
    test::TTiffFile file;
    file.Image(kSide, kSide, samples, 8, photometric).Long(278, rowsPerStrip).Blocks(strips);
    return file.Data();
}

Bytes Sgi() {
    Bytes out;
    PutBE16(out, 474);
    out.insert(out.end(), {0, 1});  // verbatim, one byte a sample
    for (const unsigned v : {3u, kSide, kSide, 3u}) {
        PutBE16(out, v);
    }
    out.resize(512 + 600, 7);
    return out;
}

Bytes Psd() {
    Bytes out{'8', 'B', 'P', 'S'};
    PutBE16(out, 1);
    out.resize(12, 0);
    PutBE16(out, 3);
    PutBE32(out, kSide);
    PutBE32(out, kSide);
    PutBE16(out, 8);
    PutBE16(out, 3);  // RGB
    out.resize(out.size() + 12 + 2, 0);  // three empty sections, raw data
    out.resize(out.size() + 600, 7);
    return out;
}

// The active window spans 65536 x 65536; the row offsets are missing.
Bytes Rla() {
    Bytes out(8, 0);
    for (const unsigned v : {0x8000u, 0x7FFFu, 0x8000u, 0x7FFFu}) {
        PutBE16(out, v);
    }
    out.resize(20, 0);
    for (const unsigned v : {3u, 0u, 0u, 0xFFFEu}) {  // colour, matte, auxiliary channels, revision
        PutBE16(out, v);
    }
    out.resize(580, 0);
    out.insert(out.end(), {'r', 'g', 'b'});
    out.resize(658, 0);
    PutBE16(out, 8);
    out.resize(740 + 300, 0);
    return out;
}

// Version 5 attributes of a 24-bit picture, and no layers.
Bytes Psp() {
    const std::string signature = "Paint Shop Pro Image File\n\x1a";
    Bytes out(signature.begin(), signature.end());
    out.resize(32, 0);
    out.insert(out.end(), {5, 0, 0, 0, '~', 'B', 'K', 0, 0, 0, 46, 0, 0, 0, 46, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0});
    out.resize(out.size() + 9, 0);        // resolution and its unit
    out.insert(out.end(), {2, 0, 24, 0});  // deflated, 24 bits
    out.resize(out.size() + 300, 0);
    return out;
}

// True colour, stored or run-length, top row first.
Bytes Targa(std::uint8_t imageType) {
    Bytes out{0, 0, imageType, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    PutLE16(out, kSide);
    PutLE16(out, kSide);
    out.insert(out.end(), {24, 0x20});
    out.resize(out.size() + 300, 0x81);
    return out;
}

Bytes Autodesk() {
    Bytes out;
    for (const unsigned v : {0x9119u, kSide, kSide, 0u, 0u}) {
        PutLE16(out, v);
    }
    out.insert(out.end(), {8, 0});
    PutLE32(out, kSide * kSide);
    out.resize(32 + 768 + 300, 3);
    return out;
}

Bytes Png() {
    const Bytes rows(3 * 200 + 1, 0);
    return test::TPngFile().Ihdr(0x7FFFFFFF, 0x7FFFFFFF, 8, 2).Idat(rows).Iend().Data();
}

Bytes Gif() {
    const std::string signature = "GIF89a";
    Bytes out(signature.begin(), signature.end());
    PutLE16(out, kSide);
    PutLE16(out, kSide);
    out.insert(out.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x2C, 0, 0, 0, 0});
    PutLE16(out, kSide);
    PutLE16(out, kSide);
    out.insert(out.end(), {0, 2, 200});
    out.resize(out.size() + 200, 0x55);
    out.insert(out.end(), {0, 0x3B});
    return out;
}

// 8 bits in one plane, run-length, 65535 pixels wide (the widest a plane's
// 16-bit line length can hold).
Bytes Pcx() {
    Bytes out{10, 5, 1, 8, 0, 0, 0, 0};
    PutLE16(out, kSide - 1);
    PutLE16(out, kSide - 1);
    out.resize(65, 0);
    out.push_back(1);
    PutLE16(out, kSide);
    PutLE16(out, 1);
    out.resize(128 + 300, 0xC3);
    out.push_back(12);
    out.resize(out.size() + 768, 9);
    return out;
}

Bytes Eps(const Bytes& tiff) {
    Bytes out{0xC5, 0xD0, 0xD3, 0xC6};
    for (const std::uint32_t v : {30u + static_cast<std::uint32_t>(tiff.size()), 0u, 0u, 0u, 30u,
                                  static_cast<std::uint32_t>(tiff.size())}) {
        PutLE32(out, v);
    }
    PutLE16(out, 0xFFFF);
    out.insert(out.end(), tiff.begin(), tiff.end());
    return out;
}

// The largest a signed 32-bit width and height can say, 24 bits a pixel.
Bytes Bmp() {
    Bytes out{'B', 'M'};
    PutLE32(out, 54 + 300);
    PutLE32(out, 0);
    PutLE32(out, 54);
    for (const std::uint32_t v : {40u, 0x7FFFFFFFu, 0x7FFFFFFFu}) {
        PutLE32(out, v);
    }
    PutLE16(out, 1);
    PutLE16(out, 24);
    out.resize(54 + 300, 0x42);
    return out;
}

// A RIFF container of WebP chunks.
Bytes Riff(const std::vector<std::pair<std::string, Bytes>>& chunks) {
    Bytes body{'W', 'E', 'B', 'P'};
    for (const auto& [fourcc, data] : chunks) {
        body.insert(body.end(), fourcc.begin(), fourcc.end());
        PutLE32(body, static_cast<std::uint32_t>(data.size()));
        body.insert(body.end(), data.begin(), data.end());
        if (data.size() % 2 != 0) {
            body.push_back(0);
        }
    }
    Bytes out{'R', 'I', 'F', 'F'};
    PutLE32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

constexpr std::uint32_t kWebPSide = 16383;  // the most a VP8 header can say (VP8L: one more)

// A lossless bitstream: the signature, 14 bits each of width and height
// less one, no alpha, version 0; then what stands for the picture.
Bytes Vp8l(std::uint8_t filler) {
    const std::uint32_t size = (kWebPSide - 1) | ((kWebPSide - 1) << 14);
    Bytes out{0x2F};
    PutLE32(out, size);
    out.resize(out.size() + 300, filler);
    return out;
}

// A lossy key frame: its tag (first partition of 200 bytes, shown), the
// start code, 14 bits each of width and height; then the partitions.
Bytes Vp8(std::uint8_t filler) {
    const std::uint32_t tag = (200u << 5) | (1u << 4);
    Bytes out{static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(tag >> 8), static_cast<std::uint8_t>(tag >> 16),
              0x9D, 0x01, 0x2A};
    PutLE16(out, kWebPSide);
    PutLE16(out, kWebPSide);
    out.resize(out.size() + 300, filler);
    return out;
}

// The extended header: flags, and the canvas's width and height less one
// in 24 bits each.
Bytes Vp8x(std::uint32_t width, std::uint32_t height) {
    Bytes out(4, 0);
    for (const std::uint32_t side : {width - 1, height - 1}) {
        out.insert(out.end(), {static_cast<std::uint8_t>(side), static_cast<std::uint8_t>(side >> 8),
                               static_cast<std::uint8_t>(side >> 16)});
    }
    return out;
}

// Bits written from the lowest up, as JPEG XL packs them.
class TBitWriter {
public:
    void Put(std::uint32_t value, unsigned bits) {
        for (unsigned i = 0; i < bits; ++i, ++count_) {
            if (count_ % 8 == 0) {
                bytes_.push_back(0);
            }
            bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (((value >> i) & 1u) << (count_ % 8)));
        }
    }
    Bytes Data() const { return bytes_; }

private:
    Bytes bytes_;
    std::size_t count_ = 0;
};

// A bare codestream whose size header says side x side (in its 30-bit form),
// with default metadata; then what stands for the frames.
Bytes Jxl(std::uint32_t side, std::uint8_t filler) {
    TBitWriter bits;
    bits.Put(0xFF, 8);
    bits.Put(0x0A, 8);
    bits.Put(0, 1);           // not a small size
    bits.Put(3, 2);           // height less one in 30 bits
    bits.Put(side - 1, 30);
    bits.Put(1, 3);           // width by the ratio 1:1
    bits.Put(1, 1);           // all metadata default
    Bytes out = bits.Data();
    out.resize(out.size() + 300, filler);
    return out;
}

// A 64 x 64 HEIC made here by Debian's encoder whose ispe properties are
// made to say width x height; empty without heif-enc.
Bytes Heic(std::uint32_t width, std::uint32_t height) {
    if (!test::HaveTool("heif-enc")) {
        return {};
    }
    const test::TTempDir dir;
    const std::string png = dir.File("small.png");
    const std::string heic = dir.File("small.heic");
    test::WriteBytes(png, test::TPngFile().Ihdr(64, 64, 8, 2).Idat(Bytes(64 * (3 * 64 + 1), 0)).Iend().Data());
    if (!test::RunQuietly("heif-enc -q 50 " + test::Quoted(png) + " -o " + test::Quoted(heic))) {
        return {};
    }
    Bytes file = test::ReadBytes(heic);
    const std::string ispe = "ispe";
    for (auto at = std::search(file.begin(), file.end(), ispe.begin(), ispe.end()); file.end() - at >= 16;
         at = std::search(at + 4, file.end(), ispe.begin(), ispe.end())) {
        Bytes sides;
        PutBE32(sides, width);
        PutBE32(sides, height);
        std::copy(sides.begin(), sides.end(), at + 8);  // behind the version and flags
    }
    return file;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

struct TClaim {
    const char* Name;
    Bytes File;
    const char* Error;  // nullptr: a 45 x 45 copy, the rows never given being the blank
};

std::vector<TClaim> Claims() {
    const Bytes data(200, 90);
    return {
        {"huge.jpg", Jpeg(), nullptr},
        {"one.tif", Tiff(3, 2, kSide, {data}), nullptr},
        {"rows.tif", Tiff(3, 2, 1, {data, data, data}), nullptr},
        {"inks.tif", Tiff(4, 5, kSide, {data}), nullptr},
        {"inks-rows.tif", Tiff(4, 5, 1, {data, data}), nullptr},
        {"preview.eps", Eps(Tiff(3, 2, kSide, {data})), nullptr},
        {"verbatim.sgi", Sgi(), "Stream read error"},
        {"raw.psd", Psd(), "Stream read error"},
        {"window.rla", Rla(), "Cannot load image. Invalid or unexpected RLA image format."},
        {"planes.psp", Psp(), "Image of 65535 x 65535 pixels is too large to load."},
        {"stored.tga", Targa(2), "Stream read error"},
        {"runs.tga", Targa(10), "Stream read error"},
        {"plain.tga", Taller(test::MakeTarga(65535, 1, false, false)), "Stream read error"},
        {"packets.tga", Taller(test::MakeTarga(65535, 1, true, true)), "Stream read error"},
        {"flic.cel", Autodesk(), nullptr},
        {"huge.png", Png(), "Image of 2147483647 x 2147483647 pixels is too large to load."},
        {"huge.gif", Gif(), nullptr},
        {"huge.pcx", Pcx(), nullptr},
        {"packed.pcx", Taller(test::MakePcx(65534, 1, 3, true)), nullptr},
        {"plain.pcx", Taller(test::MakePcx(65534, 1, 1, false)), nullptr},
        {"huge.bmp", Bmp(), "Bitmap image is not valid"},
        {"rows.bmp", test::WriteBmp(test::BmpSpec(65535, 65535, 24)), "Bitmap image is not valid"},
        {"huge.ppm", Text("P6\n65535 65535\n255\n" + std::string(300, 'x')), "Stream read error in PPM file."},
        {"short.ppm", Text("P6\n65535 65535\n255\nabcdef"), "Stream read error in PPM file."},
        {"lossless.webp", Riff({{"VP8L", Vp8l(0)}}), "Cannot load image. The WebP decoder reports: bitstream error."},
        {"lossy.webp", Riff({{"VP8 ", Vp8(0)}}), "Cannot load image. The WebP decoder reports: bitstream error."},
        {"lossy-ones.webp", Riff({{"VP8 ", Vp8(0xFF)}}),
         "Cannot load image. The WebP decoder reports: not enough data."},
        {"extended.webp", Riff({{"VP8X", Vp8x(kWebPSide, kWebPSide)}, {"VP8L", Vp8l(0)}}),
         "Cannot load image. The WebP decoder reports: bitstream error."},
        {"canvas.webp", Riff({{"VP8X", Vp8x(1u << 24, 1u << 24)}, {"VP8L", Vp8l(0)}}),
         "Cannot load image. Invalid or unexpected webp image format."},
        {"huge.jxl", Jxl(1u << 30, 0), "Image of 1073741824 x 1073741824 pixels is too large to load."},
        {"within.jxl", Jxl(16384, 0), "Cannot load image. The JPEG XL decoder reports: invalid or unsupported data."},
        {"within-ones.jxl", Jxl(16384, 0xFF),
         "Cannot load image. The JPEG XL decoder reports: invalid or unsupported data."},
        {"huge.heic", Heic(65535, 65535), "Image of 65535 x 65535 pixels is too large to load."},
        {"within.heic", Heic(16384, 16384), nullptr},
        {"wide.heic", Heic(0x7FFFFFFF, 1),
         "Cannot load image. The HEIF decoder reports: Memory allocation error: Security limit exceeded: Image size "
         "2147483647x1 exceeds the maximum image size 65535x65535."},
        // A fuzzed 16 x 12 HEIC whose coded image says 64000 x 65281.
        {"coded.heic", test::ReadBytes(test::FixturePath("heif/coded-larger-than-declared.heic").string()),
         "Cannot load image. The HEIF decoder reports: Memory allocation error: Security limit exceeded: Image size "
         "64000x65281 exceeds the maximum image size 1040x1040."},
    };
}

// What scaling path at width 45 ends with: "scaled" and the copy's name, or
// the error's message.
std::string ScaleOutcome(const TFileFormatList& registry, const std::string& path) {
    THost host;
    TPipeline pipeline(host, &registry);
    try {
        if (pipeline.ProcessFile(path, 0, 1) != TProcessOutcome::Scaled) {
            return "not scaled";
        }
        return "scaled " + std::filesystem::path(host.Target).filename().string();
    } catch (const Exception& e) {
        return e.Message();
    }
}

// The streamed scaler keeps the copy's width times the source's height
// (blank where no rows came) on top of the 64 MiB, until its second pass
// streams too.
constexpr std::uint64_t kStreamedRowBytes = 45ull * 65536 * 3;

TEST(HugeClaims, EveryReaderEndsWithinItsLimitsAndWithItsFormatsOutcome) {
    if (!test::kLimitsMeasurable) {
        GTEST_SKIP() << "limits under ThreadSanitizer are its own";
    }
    TFileFormatList registry;
    registry.RegisterStartupFormats();
    const test::TTempDir folder;
    for (const TClaim& c : Claims()) {
        SCOPED_TRACE(c.Name);
        if (c.File.empty()) {
            continue;  // its encoder is missing
        }
        const std::string path = folder.File(c.Name);
        test::WriteBytes(path, c.File);
        const test::TLimitedRun run = test::RunLimited(2, [&] { return ScaleOutcome(registry, path); });
        ASSERT_TRUE(run.Finished) << "ended by signal " << run.Signal;
        EXPECT_LT(run.AddedBytes, (64u << 20) + kStreamedRowBytes);
        const std::string stem = std::filesystem::path(c.Name).stem().string();
        EXPECT_EQ(run.Text, c.Error == nullptr ? "scaled " + stem + " 45x45.jpg" : std::string(c.Error));
    }
}

// A reader added to the registry needs its claim above. Not here: the
// readers taken by extension (JPEG and BMP, whose claims stand above all
// the same), CUT (never taken by content), Photo-CD (its size is fixed) and
// the two Windows classes that are registered but read nothing.
TEST(HugeClaims, CoverEveryReaderTheRegistryChoosesByContent) {
    TFileFormatList registry;
    registry.RegisterStartupFormats();
    std::set<std::string> claimed;
    for (const TClaim& c : Claims()) {
        TMemoryStream stream(c.File);
        if (const TGraphicClass* readerClass = registry.ClassForContent(stream)) {
            claimed.insert(std::string(readerClass->Name));
        }
    }
    std::set<std::string> exempt = {"TJPEGImage", "TBitmap", "TCUTGraphic", "TPCDGraphic", "TIcon", "TMetafile"};
    if (!test::HaveTool("heif-enc")) {
        exempt.insert("THEIFGraphic");  // its claims are made by the encoder
    }
    for (const auto& entry : registry.ClassEntries()) {
        const std::string name(entry->ClassRef->Name);
        EXPECT_TRUE(claimed.contains(name) || exempt.contains(name)) << name << " has no claim in the table";
    }
}

TEST(HugeClaims, ThousandfoldDeflateIsScaledAsItStreams) {
    if (!test::kLimitsMeasurable) {
        GTEST_SKIP() << "limits under ThreadSanitizer are its own";
    }
    // Held whole: 25 MB at 8 bits, 75 MB at 24; the scaler needs a few.
    constexpr std::uint32_t kSize = 5000;
    Bytes png;
    {
        const Bytes stored(static_cast<std::size_t>(kSize) * (kSize + 1), 0);
        png = test::TPngFile().Ihdr(kSize, kSize, 8, 0).Idat(stored).Iend().Data();
    }
    std::vector<Bytes> strips;
    for (std::uint32_t row = 0; row < kSize; row += 256) {
        strips.push_back(test::Deflated(Bytes(static_cast<std::size_t>(kSize) * std::min(256u, kSize - row), 0)));
    }
    test::TTiffFile tiff;
    tiff.Image(kSize, kSize, 1, 8, 1).Short(259, 8).Long(278, 256).Blocks(strips);
    const struct {
        const char* Name;
        Bytes File;
    } cases[] = {{"zeros.png", png}, {"zeros.tif", tiff.Data()}};
    const test::TTempDir folder;
    for (const auto& c : cases) {
        ASSERT_LT(c.File.size() * 1000, static_cast<std::size_t>(kSize) * kSize * 11 / 10) << c.Name;
        test::WriteBytes(folder.File(c.Name), c.File);
        const test::TLimitedRun run = test::RunLimited(20, [&] {
            const test::TRun cli = test::RunCli({"scale", "--width", "450", folder.File(c.Name)});
            return cli.Out + cli.Err;
        });
        ASSERT_TRUE(run.Finished) << c.Name << " ended by signal " << run.Signal;
        EXPECT_LT(run.AddedBytes, 32u << 20) << c.Name;
        EXPECT_NE(run.Text.find("scaled"), std::string::npos) << c.Name << ": " << run.Text;
        EXPECT_TRUE(std::filesystem::is_regular_file(folder.File(std::string(c.Name).substr(0, 5) + " 450x450.jpg")));
    }
}

}  // namespace
}  // namespace velmora
