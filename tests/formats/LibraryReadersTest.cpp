// The readers built on libwebp, libheif and libjxl, against the same
// libraries' command-line decoders on files Debian's encoders make here.

#include <gtest/gtest.h>

#include <jxl/decode.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/heif/Heif.h"
#include "formats/jxl/Jxl.h"
#include "formats/webp/WebP.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "support/EncodedFixtures.h"

namespace velmora::test {
namespace {

struct TEncoding {
    const char* Name;
    const char* Extension;
    bool Alpha;
    const char* Encoder;  // {in} and {out} stand for the files
    const char* Decoder;
    const char* Reader;
    int Tolerance;  // 0 where both decode with the same 8-bit path
};

std::string Fill(std::string command, const std::string& in, const std::string& out) {
    for (const auto& [key, value] : {std::pair{std::string("{in}"), in}, std::pair{std::string("{out}"), out}}) {
        for (std::size_t at = command.find(key); at != std::string::npos; at = command.find(key)) {
            command.replace(at, key.size(), Quoted(value));
        }
    }
    return command;
}

std::string ToolOf(const char* command) {
    const std::string text(command);
    return text.substr(0, text.find(' '));
}

// The deep HEIF and JPEG XL encodings go through the libraries' rounding to
// 8 bits on one side and the readers' on the other.
const TEncoding kEncodings[] = {
    {"WebPLossy", "webp", false, "cwebp -quiet -q 85 {in} -o {out}", "dwebp -quiet {in} -o {out}", "TWebPGraphic", 0},
    {"WebPLossless", "webp", false, "cwebp -quiet -lossless {in} -o {out}", "dwebp -quiet {in} -o {out}",
     "TWebPGraphic", 0},
    {"WebPAlpha", "webp", true, "cwebp -quiet -q 85 -exact {in} -o {out}", "dwebp -quiet {in} -o {out}",
     "TWebPGraphic", 0},
    {"Heic", "heic", false, "heif-enc -q 85 {in} -o {out}", "heif-convert {in} {out}", "THEIFGraphic", 1},
    {"Avif", "avif", false, "avifenc -s 8 --min 8 --max 16 {in} {out}", "avifdec {in} {out}", "THEIFGraphic", 1},
    {"Avif10Bit", "avif", false, "avifenc -s 8 -d 10 --min 8 --max 16 {in} {out}", "avifdec -d 8 {in} {out}",
     "THEIFGraphic", 1},
    {"AvifAlpha", "avif", true, "avifenc -s 8 --min 8 --max 16 {in} {out}", "avifdec {in} {out}", "THEIFGraphic", 1},
    {"Jxl", "jxl", false, "cjxl -q 85 {in} {out}", "djxl {in} {out}", "TJXLGraphic", 1},
    {"JxlLossless", "jxl", false, "cjxl -d 0 {in} {out}", "djxl {in} {out}", "TJXLGraphic", 0},
    {"JxlAlpha", "jxl", true, "cjxl -q 85 {in} {out}", "djxl {in} {out}", "TJXLGraphic", 1},
};

class LibraryReaders : public testing::TestWithParam<TEncoding> {};

TEST_P(LibraryReaders, DecodeAsTheLibrarysOwnDecoder) {
    const TEncoding& e = GetParam();
    if (!HaveTool(ToolOf(e.Encoder)) || !HaveTool(ToolOf(e.Decoder)) || !HaveTool("convert")) {
        GTEST_SKIP() << "needs " << ToolOf(e.Encoder) << ", " << ToolOf(e.Decoder) << " and convert";
    }
    TTempDir dir;
    const std::string png = MakePhotoPng(dir, "photo", 203, 150, e.Alpha);
    const std::string encoded = dir.File(std::string("photo.") + e.Extension);
    const std::string reference = dir.File("reference.png");
    ASSERT_TRUE(RunQuietly(Fill(e.Encoder, png, encoded))) << e.Encoder;
    ASSERT_TRUE(RunQuietly(Fill(e.Decoder, encoded, reference))) << e.Decoder;

    std::string reader;
    const auto ours = LoadAsRgba(encoded, &reader);
    const auto theirs = ReadPngReference(reference);
    ASSERT_TRUE(ours.has_value());
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(reader, e.Reader);
    EXPECT_EQ(ours->Width, 203u);
    EXPECT_EQ(ours->Height, 150u);
    EXPECT_LE(MaxColourDifference(*ours, *theirs), e.Tolerance);
    if (e.Alpha) {
        // The alpha reaches the surface for --flatten, as the reference has it.
        int worst = 0;
        for (std::size_t i = 3; i < ours->Pixels.size(); i += 4) {
            worst = std::max(worst, std::abs(int{ours->Pixels[i]} - int{theirs->Pixels[i]}));
        }
        EXPECT_LE(worst, e.Tolerance);
    }
}

INSTANTIATE_TEST_SUITE_P(Encoders, LibraryReaders, testing::ValuesIn(kEncodings),
                         [](const testing::TestParamInfo<TEncoding>& info) { return std::string(info.param.Name); });

// libjxl's own 8-bit RGBA of a file (alpha 255 where it has none), decoded
// straight into a buffer as the reader's settings ask.
std::optional<TRgbaImage> JxlLibraryBytes(const std::vector<std::uint8_t>& file) {
    const std::unique_ptr<JxlDecoder, decltype(&JxlDecoderDestroy)> decoder(JxlDecoderCreate(nullptr),
                                                                           &JxlDecoderDestroy);
    if (!decoder || JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetKeepOrientation(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetUnpremultiplyAlpha(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), file.data(), file.size()) != JXL_DEC_SUCCESS) {
        return std::nullopt;
    }
    JxlDecoderCloseInput(decoder.get());
    const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    TRgbaImage image;
    for (;;) {
        switch (JxlDecoderProcessInput(decoder.get())) {
            case JXL_DEC_BASIC_INFO: {
                JxlBasicInfo info{};
                JxlDecoderGetBasicInfo(decoder.get(), &info);
                image = {info.xsize, info.ysize, std::vector<std::uint8_t>(std::size_t{info.xsize} * info.ysize * 4)};
                break;
            }
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
                if (JxlDecoderSetImageOutBuffer(decoder.get(), &format, image.Pixels.data(), image.Pixels.size()) !=
                    JXL_DEC_SUCCESS) {
                    return std::nullopt;
                }
                break;
            case JXL_DEC_FULL_IMAGE: return image;
            default: return std::nullopt;
        }
    }
}

// The reader takes libjxl's float samples and rounds them itself: every
// sample, alpha included, comes out as the library's own 8-bit output.
TEST(LibraryReaders, JxlRoundsAsTheLibraryDoes) {
    if (!HaveTool("cjxl") || !HaveTool("convert")) {
        GTEST_SKIP() << "needs cjxl and convert";
    }
    const struct {
        const char* Name;
        bool Alpha;
        const char* Convert;  // ImageMagick's options from the 8-bit photo to the encoder's input
        const char* Encoder;
    } cases[] = {
        {"lossy", false, "", "cjxl -q 85 {in} {out}"},
        {"alpha", true, "", "cjxl -q 85 {in} {out}"},
        {"16-bit lossless", false, "-depth 16 -blur 0x1 -define png:bit-depth=16", "cjxl -d 0 {in} {out}"},
        {"16-bit lossy", false, "-depth 16 -blur 0x1 -define png:bit-depth=16", "cjxl -q 70 {in} {out}"},
    };
    TTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string photo = MakePhotoPng(dir, "photo", 203, 150, c.Alpha);
        const std::string input = dir.File("input.png");
        const std::string encoded = dir.File("photo.jxl");
        ASSERT_TRUE(RunQuietly("convert " + Quoted(photo) + " " + c.Convert + " " + Quoted(input)));
        ASSERT_TRUE(RunQuietly(Fill(c.Encoder, input, encoded)));
        const auto ours = LoadAsRgba(encoded);
        const auto library = JxlLibraryBytes(ReadBytes(encoded));
        ASSERT_TRUE(ours && library);
        EXPECT_EQ(ours->Width, library->Width);
        EXPECT_TRUE(ours->Pixels == library->Pixels);
    }
}

// Every prefix of a good file is refused with a reader message, never a
// crash or a picture made up of nothing.
TEST(LibraryReaders, CutShortFilesAreRefusedClearly) {
    if (!HaveTool("cwebp") || !HaveTool("heif-enc") || !HaveTool("cjxl") || !HaveTool("convert")) {
        GTEST_SKIP() << "needs cwebp, heif-enc, cjxl and convert";
    }
    TTempDir dir;
    const std::string png = MakePhotoPng(dir, "photo", 64, 48);
    const std::vector<std::pair<std::string, std::string>> encoders = {
        {"webp", "cwebp -quiet -q 85 {in} -o {out}"},
        {"heic", "heif-enc -q 85 {in} -o {out}"},
        {"jxl", "cjxl -q 85 {in} {out}"},
    };
    for (const auto& [extension, encoder] : encoders) {
        const std::string file = dir.File("photo." + extension);
        ASSERT_TRUE(RunQuietly(Fill(encoder, png, file)));
        const std::vector<std::uint8_t> whole = ReadBytes(file);
        for (const std::size_t keep : {whole.size() / 4, whole.size() / 2, whole.size() - 1}) {
            const std::string cut = dir.File("cut." + extension);
            WriteBytes(cut, std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<long>(keep)));
            try {
                const auto loaded = LoadAsRgba(cut);
                ADD_FAILURE() << extension << " cut to " << keep << " bytes loaded";
            } catch (const EInvalidGraphic& e) {
                EXPECT_EQ(std::string(e.what()).rfind("Cannot load image. ", 0), 0u) << e.what();
            } catch (const EReadError& e) {
                EXPECT_STREQ(e.what(), "Stream read error") << extension;
            }
        }
    }
}

// Headers alone are enough to be claimed; other formats' magic is not.
TEST(LibraryReaders, ContentTestsLookAtTheSignatureOnly) {
    struct TCase {
        std::vector<std::uint8_t> Bytes;
        bool WebP, Heif, Jxl;
    };
    const std::vector<TCase> cases = {
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, true, false, false},
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, false, false, false},
        {{0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'},
         false, true, false},
        {{0xFF, 0x0A, 0xFA, 0x1F}, false, false, true},
        {{0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A}, false, false, true},
        {{0xFF, 0xD8, 0xFF, 0xE0}, false, false, false},
    };
    for (const TCase& c : cases) {
        TMemoryStream stream(c.Bytes);
        EXPECT_EQ(TWebPGraphic::AcceptsStream(stream), c.WebP);
        EXPECT_EQ(THEIFGraphic::AcceptsStream(stream), c.Heif);
        EXPECT_EQ(TJXLGraphic::AcceptsStream(stream), c.Jxl);
        EXPECT_EQ(stream.Position(), 0);
    }
}

// A still WebP's bitstream chunk behind an ICCP chunk of profileBytes, in
// the extended layout.
std::vector<std::uint8_t> BehindAProfile(const std::vector<std::uint8_t>& simple, std::uint32_t width,
                                         std::uint32_t height, std::size_t profileBytes) {
    const auto le = [](std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    std::vector<std::uint8_t> body{'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
    le(body, 10, 4);
    le(body, 0x20, 4);  // an ICC profile follows
    le(body, width - 1, 3);
    le(body, height - 1, 3);
    body.insert(body.end(), {'I', 'C', 'C', 'P'});
    le(body, static_cast<std::uint32_t>(profileBytes), 4);
    body.resize(body.size() + profileBytes + profileBytes % 2, 0x5A);
    body.insert(body.end(), simple.begin() + 12, simple.end());  // the bitstream chunk as cwebp wrote it
    std::vector<std::uint8_t> out{'R', 'I', 'F', 'F'};
    le(out, static_cast<std::uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The data reaches the decoder in pieces of 64 KiB: a profile that long
// leaves the end of the first piece inside the bitstream's headers, and
// the rows still come out as the library's own decoder gives them.
TEST(WebPReader, HeadersSplitOverTwoPiecesDecodeAsTheLibrarysOwnDecoder) {
    if (!HaveTool("cwebp") || !HaveTool("dwebp") || !HaveTool("convert")) {
        GTEST_SKIP() << "needs cwebp, dwebp and convert";
    }
    TTempDir dir;
    const std::string png = MakePhotoPng(dir, "photo", 203, 150);
    for (const char* options : {"-q 85", "-lossless"}) {
        SCOPED_TRACE(options);
        const std::string simple = dir.File("simple.webp");
        const std::string reference = dir.File("reference.png");
        ASSERT_TRUE(RunQuietly(std::string("cwebp -quiet ") + options + " " + Quoted(png) + " -o " + Quoted(simple)));
        ASSERT_TRUE(RunQuietly("dwebp -quiet " + Quoted(simple) + " -o " + Quoted(reference)));
        const std::string split = dir.File("split.webp");
        // 12 bytes of RIFF header, 18 of VP8X and 8 of ICCP header, then
        // the profile: the piece ends 20 bytes into the bitstream chunk.
        WriteBytes(split, BehindAProfile(ReadBytes(simple), 203, 150, (std::size_t{64} << 10) - 12 - 18 - 8 - 20));
        const auto ours = LoadAsRgba(split);
        const auto theirs = ReadPngReference(reference);
        ASSERT_TRUE(ours.has_value());
        ASSERT_TRUE(theirs.has_value());
        EXPECT_EQ(MaxColourDifference(*ours, *theirs), 0);
    }
}

TEST(WebPReader, AnAnimationGivesItsFirstFrame) {
    if (!HaveTool("img2webp") || !HaveTool("convert")) {
        GTEST_SKIP() << "needs img2webp and convert";
    }
    TTempDir dir;
    const std::string first = dir.File("first.png");
    const std::string second = dir.File("second.png");
    const std::string animation = dir.File("moving.webp");
    ASSERT_TRUE(RunQuietly("convert -size 40x30 xc:'#c83214' " + Quoted(first)));
    ASSERT_TRUE(RunQuietly("convert -size 40x30 xc:'#1432c8' " + Quoted(second)));
    ASSERT_TRUE(RunQuietly("img2webp -lossless " + Quoted(first) + " " + Quoted(second) + " -o " + Quoted(animation)));
    const auto picture = LoadAsRgba(animation);
    ASSERT_TRUE(picture.has_value());
    ASSERT_EQ(picture->Width, 40u);
    const std::uint8_t* middle = picture->At(20, 15);
    EXPECT_EQ((std::vector<int>{middle[0], middle[1], middle[2]}), (std::vector<int>{0xc8, 0x32, 0x14}));
}

}  // namespace
}  // namespace velmora::test
