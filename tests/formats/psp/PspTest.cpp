// Paintshop Pro files built in code, block by block: the depths and
// compressions, versions 3 to 10 and their layer headers, palettes, and the
// lengths a hostile file can stretch.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/psp/Psp.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "support/RowRecorder.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Two different refusals: kInvalidColor is expected for the unusable bit depth, kInvalidImage for
// the other files that cannot be shown.
constexpr const char* kInvalidImage = "Cannot load image. Invalid or unexpected PSP image format.";
constexpr const char* kInvalidColor = "Invalid color format in PSP file.";
constexpr const char* kReadError = "Stream read error";

// Grey and indexed layers carry their samples in a composite channel, colour layers in one channel
// each for red, green and blue. A transparency mask also uses the composite number here, so the
// bitmap type is what separates it from the picture's samples.
constexpr std::uint16_t kComposite = 0, kRed = 1, kGreen = 2, kBlue = 3;
constexpr std::uint16_t kImageBitmap = 0, kTransparencyMask = 1;
constexpr std::uint16_t kNone = 0, kRle = 1, kLz77 = 2, kJpeg = 3;

// Low byte first, the reverse of the Photoshop files: 0x1234 becomes 34 12.
void Put16(Bytes& out, unsigned value) {
    out.insert(out.end(), {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)});
}

void Put32(Bytes& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

void Append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

struct TChannel {
    // The constructor lets a test write a channel as a type and its samples in braces, with an
    // ordinary image bitmap assumed and no false length stated.
    TChannel(std::uint16_t type, Bytes samples, std::uint16_t bitmapType = kImageBitmap)
        : Type(type), Samples(std::move(samples)), BitmapType(bitmapType) {}

    std::uint16_t Type;
    Bytes Samples;  // stride x height, stored as the file's compression says
    std::uint16_t BitmapType;
    std::optional<std::uint32_t> StatedLength;  // instead of the true packed length
};

// Channels stays the first member because the tests fill a layer with one braced list and leave
// the other two members at their defaults.
struct TLayer {
    std::vector<TChannel> Channels;
    std::uint8_t Type = 1;   // raster (version 3 wants 0)
    bool SubBlock = false;   // a block between the header chunks, as version 10 writes
};

// A Paintshop Pro file of the given major version.
struct TPspFile {
    std::uint16_t Major = 5;
    std::uint32_t Width = 2;
    std::uint32_t Height = 1;
    std::uint16_t BitDepth = 24;
    std::uint16_t Compression = kNone;
    bool Greyscale = false;
    double Resolution = 72.0;
    std::uint8_t Metric = 1;
    std::vector<Bytes> Palette;  // blue, green, red entries
    std::vector<TLayer> Layers;

    // Version 3 differs in three ways that the builders below ask about: its block headers hold
    // two lengths, its chunks have no size field in front, and its layer name has a fixed width.
    bool Old() const { return Major == 3; }

    // A block header is 10 bytes: 4 for the marker, 2 for the id and 4 for the length. Version 3
    // has 14, with the length written twice. The length counts the data alone, not the header.
    Bytes Block(std::uint16_t id, const Bytes& data) const {
        Bytes out{'~', 'B', 'K', 0};
        Put16(out, id);
        if (Old()) {
            Put32(out, static_cast<std::uint32_t>(data.size()));
        }
        Put32(out, static_cast<std::uint32_t>(data.size()));
        Append(out, data);
        return out;
    }

    Bytes Pack(const Bytes& samples) const {
        if (Compression == kRle) {
            Bytes out;
            // Runs are literal: a count, then that many samples, so 10, 40 becomes 2, 10, 40.
            // Stopping at 127 keeps the top bit of the count clear.
            for (std::size_t at = 0; at < samples.size(); at += 127) {
                const std::size_t n = std::min<std::size_t>(127, samples.size() - at);
                out.push_back(static_cast<std::uint8_t>(n));
                out.insert(out.end(), samples.begin() + static_cast<std::ptrdiff_t>(at),
                           samples.begin() + static_cast<std::ptrdiff_t>(at + n));
            }
            return out;
        }
        if (Compression == kLz77) {
            // compressBound gives the worst case for the buffer; compress then sets size to the
            // bytes really used, and the buffer is cut to that.
            uLongf size = compressBound(static_cast<uLong>(samples.size()));
            Bytes out(size);
            compress(out.data(), &size, samples.data(), static_cast<uLong>(samples.size()));
            out.resize(size);
            return out;
        }
        // Compression numbers without a packer here, such as kJpeg and 7, leave the samples plain.
        // The tests that use them depend on the number in the attributes, not on the channel data.
        return samples;
    }

    Bytes ChannelBlock(const TChannel& channel) const {
        const Bytes packed = Pack(channel.Samples);
        Bytes data;
        if (!Old()) {
            // The size counts itself: 4 for this field, 4 and 4 for the packed and unpacked
            // lengths, 2 and 2 for the bitmap and channel types. Version 3 starts directly with
            // the lengths.
            Put32(data, 16);
        }
        // A stated length replaces only this field. The block around the channel keeps its true
        // length, which is what lets a reader find the end of the data and the next channel.
        Put32(data, channel.StatedLength.value_or(static_cast<std::uint32_t>(packed.size())));
        Put32(data, static_cast<std::uint32_t>(channel.Samples.size()));
        Put16(data, channel.BitmapType);
        Put16(data, channel.Type);
        Append(data, packed);
        return Block(0x11, data);
    }

    Bytes LayerBlock(const TLayer& layer) const {
        Bytes data;
        Bytes info(115, 0);
        info[0] = layer.Type;
        if (Old()) {
            // Version 3 gives the name a fixed 256 bytes without a length, so the layer type sits
            // at offset 256 of the layer's data.
            data.resize(256, 'n');
            Append(data, info);
            Put16(data, 1);
            Put16(data, static_cast<unsigned>(layer.Channels.size()));
        } else {
            const std::string name = "Background";
            // The chunk size counts itself, the name with its length, the fields and the three
            // extra bytes: 4 + 2 + 10 + 115 + 3 = 134. A reader has to move on by this size,
            // because adding up the fields it knows would stop three bytes short.
            Put32(data, static_cast<std::uint32_t>(4 + 2 + name.size() + info.size() + 3));
            Put16(data, static_cast<unsigned>(name.size()));
            data.insert(data.end(), name.begin(), name.end());
            Append(data, info);
            data.insert(data.end(), 3, 0xAB);  // more of the chunk than this reader knows
            if (layer.SubBlock) {
                // This block stands where the second chunk's size is expected. Its filler 0x7E is
                // the character '~', so a search for the first letter of the marker would stop
                // inside it; passing over it takes the block's own length.
                Append(data, Block(0x21, Bytes(40, 0x7E)));
            }
            Put32(data, 8);
            Put16(data, 1);
            Put16(data, static_cast<unsigned>(layer.Channels.size()));
        }
        for (const TChannel& channel : layer.Channels) {
            Append(data, ChannelBlock(channel));
        }
        return Block(4, data);
    }

    Bytes Build() const {
        const std::string signature = "Paint Shop Pro Image File\n\x1a";
        Bytes out(signature.begin(), signature.end());
        // The signature is 27 bytes and is padded with zeros to 32. With the two version numbers
        // the file header ends at 36, the offset from which the tests below count.
        out.resize(32, 0);
        Put16(out, Major);
        Put16(out, 0);

        Bytes attributes;
        if (!Old()) {
            // The chunk size counts itself: 4, then 28 bytes of fields up to the greyscale flag,
            // then 14 zeros, 46 in all. Adding a field means adjusting this number and the
            // padding.
            Put32(attributes, 46);
        }
        Put32(attributes, Width);
        Put32(attributes, Height);
        // The double is copied bit by bit and written with its low half first, which gives the
        // file's little-endian order without a conversion of the value.
        std::uint64_t bits = 0;
        std::memcpy(&bits, &Resolution, 8);
        Put32(attributes, static_cast<std::uint32_t>(bits));
        Put32(attributes, static_cast<std::uint32_t>(bits >> 32));
        attributes.push_back(Metric);
        Put16(attributes, Compression);
        Put16(attributes, BitDepth);
        Put16(attributes, 1);
        Put32(attributes, 0);
        attributes.push_back(Greyscale ? 1 : 0);
        attributes.resize(attributes.size() + 14, 0);
        Append(out, Block(0, attributes));

        if (!Palette.empty()) {
            Bytes data;
            if (!Old()) {
                Put32(data, 8);
            }
            Put32(data, static_cast<std::uint32_t>(Palette.size()));
            for (const Bytes& entry : Palette) {
                Append(data, entry);
                // Each colour takes four bytes in the file, so the three given by a test are
                // followed by a zero. Leaving it out would shift every entry after the first.
                data.push_back(0);
            }
            Append(out, Block(2, data));
        }
        Bytes bank;
        for (const TLayer& layer : Layers) {
            Append(bank, LayerBlock(layer));
        }
        // The layer bank is written even when there are no layers. It is then just its 10-byte
        // header in the later versions, which the missing-marker test uses to find where the bank
        // starts.
        Append(out, Block(3, bank));
        return out;
    }
};

std::unique_ptr<TPSPGraphic> Load(const Bytes& file) {
    auto psp = std::make_unique<TPSPGraphic>();
    TMemoryStream stream(file);
    psp->LoadFromStream(stream);
    return psp;
}

std::string LoadError(const Bytes& file) {
    try {
        Load(file);
    } catch (const Exception& e) {
        return e.Message();
    }
    return "loaded";
}

// Converts a copy, so the format of the loaded surface can still be checked, and cuts off anything
// the row holds beyond its pixels.
Bytes RowBgr(const TBitmap& surface, int y = 0) {
    TBitmap copy;
    copy.Assign(surface);
    copy.SetPixelFormat(TPixelFormat::pf24bit);
    const auto row = copy.Row(y);
    return {row.begin(), row.begin() + copy.Width() * 3};
}

TLayer RgbLayer() {
    return {{{kRed, {10, 40}}, {kGreen, {20, 50}}, {kBlue, {30, 60}}}};
}

TPspFile Rgb(std::uint16_t major, std::uint16_t compression) {
    TPspFile file;
    file.Major = major;
    file.Compression = compression;
    file.Layers = {RgbLayer()};
    // A raster layer is type 0 in version 3 and type 1 later. With the default type left in place,
    // a version 3 file would have no layer to load.
    if (major == 3) {
        file.Layers[0].Type = 0;
    }
    return file;
}

TEST(PspReader, ReadsColourLayersInEveryVersionAndCompression) {
    const struct {
        const char* Name;
        TPspFile File;
    } cases[] = {
        {"version 3, plain", Rgb(3, kNone)},       {"version 4, plain", Rgb(4, kNone)},
        {"version 5, run-length", Rgb(5, kRle)},   {"version 5, deflated", Rgb(5, kLz77)},
        {"version 3, deflated", Rgb(3, kLz77)},
    };
    for (const auto& c : cases) {
        const auto psp = Load(c.File.Build());
        EXPECT_EQ(psp->PixelFormat(), TPixelFormat::pf24bit) << c.Name;
        EXPECT_EQ(RowBgr(*psp), (Bytes{30, 20, 10, 60, 50, 40})) << c.Name;
    }
}

// An 8-bit grey layer of 7 and 200.
TPspFile Grey() {
    TPspFile grey;
    grey.BitDepth = 8;
    grey.Greyscale = true;
    grey.Layers = {{{{kComposite, {7, 200}}}}};
    return grey;
}

// An 8-bit layer of indices 0 and 1 with a two-entry palette.
TPspFile Indexed() {
    TPspFile indexed = Grey();
    // Without the greyscale flag the same composite channel is read as indices into the palette.
    indexed.Greyscale = false;
    indexed.Palette = {{1, 2, 3}, {4, 5, 6}};  // blue, green, red
    indexed.Layers = {{{{kComposite, {0, 1}}}}};
    return indexed;
}

TEST(PspReader, ReadsGreyAndIndexedLayersAtTheirDepths) {
    const TPspFile grey = Grey();
    const TPspFile indexed = Indexed();

    TPspFile four = indexed;  // 4-bit rows keep an extra byte on even widths
    four.BitDepth = 4;
    four.Height = 2;
    // At width 2 a row is one byte of two pixels, high half first, and one extra byte, 0xEE. Row 1
    // is 0x01, indices 0 and 1. A reader that missed the extra byte would take 0xEE for row 1,
    // indices far beyond the two colours.
    four.Layers = {{{{kComposite, {0x10, 0xEE, 0x01, 0xEE}}}}};

    TPspFile one = indexed;
    one.BitDepth = 1;
    one.Width = 3;
    one.Layers = {{{{kComposite, {0xA0}}}}};

    const struct {
        const char* Name;
        TPspFile File;
        TPixelFormat Format;
        Bytes Last;  // the last row, widened
    } cases[] = {
        {"8-bit grey", grey, TPixelFormat::pf8bit, {7, 7, 7, 200, 200, 200}},
        {"8-bit indexed", indexed, TPixelFormat::pf8bit, {1, 2, 3, 4, 5, 6}},
        {"4-bit indexed", four, TPixelFormat::pf4bit, {1, 2, 3, 4, 5, 6}},
        {"1-bit indexed", one, TPixelFormat::pf1bit, {4, 5, 6, 1, 2, 3, 4, 5, 6}},
    };
    for (const auto& c : cases) {
        const auto psp = Load(c.File.Build());
        EXPECT_EQ(psp->PixelFormat(), c.Format) << c.Name;
        // The last row is compared because the 4-bit case can show a wrong row length only from
        // its second row on. For the other cases it is the single row they have.
        EXPECT_EQ(RowBgr(*psp, psp->Height() - 1), c.Last) << c.Name;
    }
}

TEST(PspReader, TransparencyGivesA32BitSurfaceButNeverReplacesSamples) {
    TPspFile colour = Rgb(5, kRle);
    // The mask is all zeros, yet the colours must come through unchanged: its presence widens the
    // surface to 32 bits and does nothing to the red, green and blue samples.
    colour.Layers[0].Channels.push_back({kComposite, {0, 0}, kTransparencyMask});
    const auto psp = Load(colour.Build());
    EXPECT_EQ(psp->PixelFormat(), TPixelFormat::pf32bit);
    EXPECT_EQ(RowBgr(*psp), (Bytes{30, 20, 10, 60, 50, 40}));

    TPspFile grey;
    grey.BitDepth = 8;
    grey.Greyscale = true;
    // Samples and mask share the composite channel number. If the bitmap type were ignored and the
    // later channel won, this row would turn to 255.
    grey.Layers = {{{{kComposite, {7, 200}}, {kComposite, {255, 255}, kTransparencyMask}}}};
    EXPECT_EQ(RowBgr(*Load(grey.Build())), (Bytes{7, 7, 7, 200, 200, 200}));
}

TEST(PspReader, ARepeatedChannelKeepsTheFirst) {
    TPspFile grey;
    grey.BitDepth = 8;
    grey.Greyscale = true;
    grey.Layers = {{{{kComposite, {7, 200}}, {kComposite, {1, 1}}}}};
    EXPECT_EQ(RowBgr(*Load(grey.Build())), (Bytes{7, 7, 7, 200, 200, 200}));
}

TEST(PspReader, PassesOverBlocksBetweenTheLayerHeaderChunks) {
    TPspFile file = Rgb(10, kLz77);
    file.Layers[0].SubBlock = true;
    EXPECT_EQ(RowBgr(*Load(file.Build())), (Bytes{30, 20, 10, 60, 50, 40}));
}

// Stated lengths that run into the next channel or past the end of the
// file: only the channel's own bytes are taken.
TEST(PspReader, ChannelLengthBeyondItsBlockReadsOnlyTheBlock) {
    for (const std::uint16_t compression : {kNone, kRle, kLz77}) {
        TPspFile file = Rgb(5, compression);
        file.Layers[0].Channels[0].StatedLength = 1000;
        // The value is close enough to the 32-bit limit that adding 256 to it wraps to zero, so an
        // end position worked out in 32 bits could seem to lie inside the file.
        file.Layers[0].Channels[2].StatedLength = 0xFFFFFF00;
        EXPECT_EQ(RowBgr(*Load(file.Build())), (Bytes{30, 20, 10, 60, 50, 40})) << compression;
    }
}

TEST(PspReader, TakesTheFirstLayerOfALoadableType) {
    TPspFile later = Rgb(5, kNone);
    TLayer vector = RgbLayer();
    vector.Type = 2;
    vector.Channels[0].Samples = {99, 99};
    // The layer wanted ends up in the middle: a type 2 layer with red 99 stands before it and a
    // second raster layer with red 77 after it. Either wrong choice shows in the red bytes.
    later.Layers.insert(later.Layers.begin(), vector);
    TLayer second = RgbLayer();
    second.Channels[0].Samples = {77, 77};
    later.Layers.push_back(second);
    EXPECT_EQ(RowBgr(*Load(later.Build())), (Bytes{30, 20, 10, 60, 50, 40}));

    TPspFile old = Rgb(3, kNone);
    old.Layers.insert(old.Layers.begin(), vector);  // type 2 is not a raster layer
    // Type 1 loads in version 5 but has to be passed over in version 3, so the test of the type
    // depends on the version. Red 99 would show that the first layer was taken.
    old.Layers[0].Type = 1;
    EXPECT_EQ(RowBgr(*Load(old.Build())), (Bytes{30, 20, 10, 60, 50, 40}));
}

TEST(PspReader, PalettesOver256EntriesUseTheFirst256) {
    TPspFile file;
    file.BitDepth = 8;
    file.Layers = {{{{kComposite, {0, 255}}}}};
    for (unsigned i = 0; i < 300; ++i) {
        // The blue values wrap after 255, so entry 256 is 0 again and entry 299 is 43. If the last
        // 256 entries were kept instead, index 0 would give 44 and index 255 would give 43.
        file.Palette.push_back({static_cast<std::uint8_t>(i), 0, 0});
    }
    EXPECT_EQ(RowBgr(*Load(file.Build())), (Bytes{0, 0, 0, 255, 0, 0}));
}

// Rows handed over as they are converted give the whole surface's bytes;
// indexed pictures, whose palette may follow the layers, stay whole.
TEST(PspReader, StreamedRowsGiveTheWholeSurface) {
    TPspFile transparent = Rgb(5, kLz77);
    transparent.Layers[0].Channels.push_back({kComposite, {0, 0}, kTransparencyMask});
    // With no layer there are no samples, but the rows are still expected to be handed over and to
    // match the whole surface.
    TPspFile noLayer = Rgb(5, kNone);
    noLayer.Layers.clear();
    const struct {
        const char* Name;
        TPspFile File;
        bool Streams;
    } cases[] = {
        {"colour", Rgb(5, kRle), true},         {"colour with transparency", transparent, true},
        {"grey", Grey(), true},                 {"no raster layer", noLayer, true},
        {"indexed", Indexed(), false},
    };
    for (const auto& c : cases) {
        const test::TBothWays both = test::LoadBothWays<TPSPGraphic>(c.File.Build());
        EXPECT_EQ(!both.Streamed.Empty(), c.Streams) << c.Name;
        if (c.Streams) {
            EXPECT_TRUE(test::SamePicture(both.Whole, both.Streamed)) << c.Name;
        }
    }
}

TEST(PspReader, RefusesWhatItCannotShow) {
    TPspFile jpeg = Rgb(5, kJpeg);
    TPspFile unknown = Rgb(5, 7);
    TPspFile sixteen = Rgb(5, kNone);
    sixteen.BitDepth = 16;
    sixteen.Greyscale = true;
    TPspFile noBlue = Rgb(5, kNone);
    // Blue is the last channel that RgbLayer adds, so this leaves red and green.
    noBlue.Layers[0].Channels.pop_back();
    TPspFile onlyMask;
    onlyMask.BitDepth = 8;
    onlyMask.Greyscale = true;
    onlyMask.Layers = {{{{kComposite, {1, 2}, kTransparencyMask}}}};
    TPspFile version2 = Rgb(5, kNone);
    // The version is changed after the file was set up, and only version 3 selects the old layout,
    // so everything but the version number is as in a version 5 file.
    version2.Major = 2;
    TPspFile empty = Rgb(5, kNone);
    empty.Height = 0;

    const struct {
        const char* Name;
        Bytes File;
        const char* Error;
    } cases[] = {
        {"JPEG channels", jpeg.Build(), kInvalidImage},
        {"compression 7", unknown.Build(), kInvalidImage},
        {"16 bits per sample", sixteen.Build(), kInvalidColor},
        {"no blue channel", noBlue.Build(), kInvalidImage},
        {"only a transparency mask", onlyMask.Build(), kInvalidImage},
        {"version 2", version2.Build(), kInvalidImage},
        {"zero height", empty.Build(), kInvalidImage},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LoadError(c.File), c.Error) << c.Name;
    }
}

TEST(PspReader, LengthsBeyondTheirBlockOrFileAreReadErrors) {
    const Bytes good = Rgb(5, kNone).Build();
    // The attribute block follows the 36-byte file header, and its length comes after 4 bytes of
    // marker and 2 of id.
    constexpr std::size_t kAttributeLength = 36 + 6;

    Bytes longBlock = good;
    // This is the third byte of a little-endian length, so 46 becomes 0x7F002E, or 8323118.
    longBlock[kAttributeLength + 2] = 0x7F;  // the attribute block claims 8 MiB
    Bytes cut = good;
    // The last channel's data ends together with its layer, the bank and the file, so cutting
    // three bytes makes all three blocks claim too much. The outermost is met first.
    cut.erase(cut.end() - 3, cut.end());  // the layer bank now claims more than is left
    TPspFile huge = Rgb(5, kNone);
    // The picture would need 30,000,000 bytes of colour, while the file is 102 bytes long. Having
    // no layers is not the reason for the refusal, since the small file without layers in the
    // streaming test loads.
    huge.Width = 100000;
    huge.Height = 100;
    huge.Layers.clear();

    const struct {
        const char* Name;
        Bytes File;
    } cases[] = {
        {"attribute block longer than the file", longBlock},
        {"layer bank cut short", cut},
        {"a picture the file's bytes cannot fill", huge.Build()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LoadError(c.File), kReadError) << c.Name;
    }
}

TEST(PspReader, StopsAtABlockWithoutItsMarker) {
    Bytes file = Rgb(5, kNone).Build();
    const Bytes attributesOnly = TPspFile{}.Build();
    // Both files have the same header and attributes and no palette, so the bank starts at the
    // same offset in each: 102 - 10 = 92.
    const std::size_t bank = attributesOnly.size() - 10;  // the empty layer bank's header
    file[bank] = '#';
    const auto psp = Load(file);
    EXPECT_EQ(psp->Width(), 2);
    // A broken marker ends the reading without an error. The size is already known from the
    // attributes, and since no layer was reached both pixels stay zero.
    EXPECT_EQ(RowBgr(*psp), Bytes(6, 0));
}

TEST(PspReader, ContentTestAndProbe) {
    TPspFile file = Rgb(5, kLz77);
    file.Metric = 2;
    file.Resolution = 100.0;
    Bytes bytes = file.Build();
    // The 25 characters of the name are upper-cased, while the line feed and 0x1A after them stay.
    // The content test and the probe both have to accept the signature in this form.
    for (std::size_t i = 0; i < 25; ++i) {
        bytes[i] = static_cast<std::uint8_t>(std::toupper(bytes[i]));
    }
    TMemoryStream stream(bytes);
    ASSERT_TRUE(TPSPGraphic::AcceptsStream(stream));
    EXPECT_EQ(stream.Position(), 0);
    TPSPGraphic psp;
    ASSERT_TRUE(psp.ProbeProperties(stream, 0));
    EXPECT_EQ(psp.ImageInfo.FormatVersion, 5u);
    // Metric 2 counts per centimetre, and the probe reports per inch: 100 * 2.54 = 254.
    EXPECT_FLOAT_EQ(psp.ImageInfo.ResolutionX, 254.0f);
    EXPECT_EQ(psp.ImageInfo.CompressionKind, CompressionKind::Deflate);
    EXPECT_EQ(psp.ImageInfo.ColorModel, ColorModel::Rgb);
    EXPECT_EQ(psp.ImageInfo.PixelBits, 24);

    TPspFile old = Rgb(2, kNone);
    TMemoryStream oldStream(old.Build());
    EXPECT_FALSE(TPSPGraphic::AcceptsStream(oldStream));
}

}  // namespace
}  // namespace velmora
