// Large non-interlaced pictures inflate on a second thread. Every file here
// is loaded with that thread and without it: the surface, the rows handed to
// a sink and the error text must be the same, whatever the IDAT chunks look
// like and wherever the data breaks.

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "formats/png/Png.h"
#include "formats/png/PngTestFiles.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "support/RowRecorder.h"

namespace velmora {
namespace {

using test::Bytes;
using test::TPngFile;

constexpr std::uint64_t kAlwaysThreaded = 0;
constexpr std::uint64_t kNeverThreaded = std::numeric_limits<std::uint64_t>::max();

// A memory stream that notes which threads read it.
class TThreadNotingStream final : public TStream {
public:
    explicit TThreadNotingStream(const Bytes& bytes) : inner_(bytes) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        Note();
        return inner_.Read(buffer, count);
    }
    std::size_t Write(const void* buffer, std::size_t count) override { return inner_.Write(buffer, count); }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
        Note();
        return inner_.Seek(offset, origin);
    }
    std::int64_t Size() override { return inner_.Size(); }

    std::size_t Readers() {
        const std::lock_guard lock(mutex_);
        return readers_.size();
    }

private:
    void Note() {
        const std::lock_guard lock(mutex_);
        readers_.insert(std::this_thread::get_id());
    }
    TMemoryStream inner_;
    std::mutex mutex_;
    std::set<std::thread::id> readers_;
};

struct TOutcome {
    std::string Error;  // empty: loaded
    TDib Surface;
    std::vector<std::uint8_t> Alpha;
    std::size_t Readers = 0;
};

TOutcome LoadWith(const Bytes& file, std::uint64_t threadBytes, TRowSink* sink = nullptr) {
    TOutcome outcome;
    TPNGGraphic png;
    png.SetInflateThreadBytes(threadBytes);
    png.SetRowSink(sink);
    TThreadNotingStream stream(file);
    try {
        png.LoadFromStream(stream);
        if (png.RowsStreamed()) {
            png.EndRowStream();
        }
    } catch (const Exception& e) {
        outcome.Error = e.Message();
    }
    outcome.Surface = png.Dib();
    outcome.Alpha = png.AlphaPlane();
    outcome.Readers = stream.Readers();
    return outcome;
}

// Photo-like rows: smooth ramps with noise, so the stream is neither tiny
// nor incompressible; every filter type in turn, so each row leans on the
// one before it.
Bytes StoredRows(std::uint32_t width, std::uint32_t height, std::uint32_t bytesPerPixel) {
    Bytes stored;
    Bytes prior(std::size_t{width} * bytesPerPixel, 0);
    std::uint32_t noise = 12345;
    for (std::uint32_t y = 0; y < height; ++y) {
        Bytes row(prior.size());
        for (std::size_t i = 0; i < row.size(); ++i) {
            noise = noise * 1103515245u + 12345u;
            row[i] = static_cast<std::uint8_t>(i / 7 + y * 3 + ((noise >> 16) & 15));
        }
        const auto filter = static_cast<std::uint8_t>(y % 5);
        stored.push_back(filter);
        const Bytes filtered = test::FilterRow(filter, row, prior, bytesPerPixel);
        stored.insert(stored.end(), filtered.begin(), filtered.end());
        prior = row;
    }
    return stored;
}

// The zlib stream of the first keep bytes, then a block of the reserved type:
// inflate fails exactly there.
Bytes DeflateThenBreak(const Bytes& stored, std::size_t keep) {
    z_stream z{};
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
    Bytes packed(deflateBound(&z, static_cast<uLong>(keep)) + 16);
    z.next_in = const_cast<Bytef*>(stored.data());
    z.avail_in = static_cast<uInt>(keep);
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FULL_FLUSH);
    packed.erase(packed.end() - z.avail_out, packed.end());
    deflateEnd(&z);
    packed.insert(packed.end(), {0x07, 0x55, 0xAA, 0x55, 0xAA});
    return packed;
}

// Where the CRC of the second-to-last IDAT chunk of a file lies.
std::size_t LateIdatCrcAt(const Bytes& file) {
    std::vector<std::size_t> crcs;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t length = (std::size_t{file[at]} << 24) | (std::size_t{file[at + 1]} << 16) |
                                   (std::size_t{file[at + 2]} << 8) | file[at + 3];
        if (std::string(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                        file.begin() + static_cast<std::ptrdiff_t>(at + 8)) == "IDAT") {
            crcs.push_back(at + 8 + length);
        }
        at += 12 + length;
    }
    return crcs.at(crcs.size() - 2);
}

constexpr std::uint32_t kWidth = 1500;  // RGB rows of 4501 bytes: the ring wraps
constexpr std::uint32_t kHeight = 300;

struct TCase {
    const char* Name;
    Bytes File;
    const char* Error;
};

std::vector<TCase> Cases() {
    const Bytes stored = StoredRows(kWidth, kHeight, 3);
    const Bytes packed = test::Deflate(stored);
    const std::size_t rowSize = std::size_t{kWidth} * 3 + 1;
    const auto rgb = [] { return TPngFile().Ihdr(kWidth, kHeight, 8, 2).Chunk("bKGD", {0, 9, 0, 99, 0, 199}); };

    std::vector<TCase> cases;
    for (const std::size_t piece : {std::size_t{5}, std::size_t{4093}, std::size_t{65536}, std::size_t{0}}) {
        cases.push_back({"whole picture in IDAT chunks of one size", rgb().IdatRaw(packed, piece).Iend().Data(), ""});
    }

    // With a gamma in front, the probe stops there and the load meets the cut.
    const Bytes gamma = rgb().Gamma(100000).IdatRaw(packed, 4093).Iend().Data();
    cases.push_back({"file cut in the middle of the image data",
                     Bytes(gamma.begin(), gamma.begin() + static_cast<std::ptrdiff_t>(gamma.size() / 2)),
                     "Stream read error"});

    const Bytes whole = rgb().IdatRaw(packed, 4093).Iend().Data();

    Bytes badCrc = whole;
    badCrc[LateIdatCrcAt(badCrc)] ^= 0x40;
    cases.push_back({"CRC error in a late IDAT chunk", badCrc, "Cannot load image. CRC error found in PNG file."});

    cases.push_back({"deflate stream broken after 171 rows",
                     rgb().IdatRaw(DeflateThenBreak(stored, 171 * rowSize + 100), 4093).Iend().Data(),
                     "Cannot load image. Compression error found in PNG file."});

    const Bytes half(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
    cases.push_back({"IDAT chunks stop in the middle of the stream", rgb().IdatRaw(half, 4093).Iend().Data(), ""});

    const Bytes fewerRows(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(200 * rowSize));
    cases.push_back({"deflate stream ends after 200 rows", rgb().Idat(fewerRows, 4093).Iend().Data(),
                     "Cannot load image. Extra compressed data found in PNG file."});

    // The stream's checksum (summed away from the inflating thread when it
    // has its own), right or wrong; where the stream ends early, also cut
    // across the last two chunks (read on, as rows are still wanted).
    Bytes wrongSum = packed;
    wrongSum.back() ^= 0x01;
    cases.push_back({"wrong stream checksum", rgb().IdatRaw(wrongSum, 4093).Iend().Data(),
                     "Cannot load image. Compression error found in PNG file."});
    const Bytes fewerPacked = test::Deflate(fewerRows);
    Bytes fewerWrongSum = fewerPacked;
    fewerWrongSum.back() ^= 0x80;
    for (const std::size_t piece : {std::size_t{4093}, fewerPacked.size() - 2, fewerPacked.size() - 3}) {
        cases.push_back({"deflate stream ends after 200 rows, checksum right",
                         rgb().IdatRaw(fewerPacked, piece).Iend().Data(),
                         "Cannot load image. Extra compressed data found in PNG file."});
        cases.push_back({"deflate stream ends after 200 rows, checksum wrong",
                         rgb().IdatRaw(fewerWrongSum, piece).Iend().Data(),
                         "Cannot load image. Compression error found in PNG file."});
    }

    cases.push_back({"unknown critical chunk right after the image data",
                     rgb().IdatRaw(packed, 65536).Chunk("QUUX", {1}).Iend().Data(),
                     "Cannot load PNG image. Unexpected but critical chunk detected."});

    cases.push_back({"grey+alpha at 16 bits: the alpha is kept beside the surface",
                     TPngFile().Ihdr(kWidth / 2, kHeight, 16, 4).Idat(StoredRows(kWidth / 2, kHeight, 4), 4093)
                         .Iend()
                         .Data(),
                     ""});
    return cases;
}

TEST(PngInflateThread, GivesTheSameRowsAndErrorsAsOneThread) {
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        const TOutcome one = LoadWith(c.File, kNeverThreaded);
        const TOutcome two = LoadWith(c.File, kAlwaysThreaded);
        EXPECT_EQ(one.Error, c.Error);
        EXPECT_EQ(two.Error, c.Error);
        EXPECT_TRUE(test::SamePicture(one.Surface, two.Surface));
        EXPECT_EQ(one.Alpha, two.Alpha);
        EXPECT_EQ(one.Readers, 1u);
        EXPECT_EQ(two.Readers, 2u);  // the image data is read by the second thread

        if (c.Error[0] == '\0' && one.Alpha.empty()) {
            test::TRowRecorder recorder;
            const TOutcome streamed = LoadWith(c.File, kAlwaysThreaded, &recorder);
            EXPECT_EQ(streamed.Error, "");
            EXPECT_TRUE(test::SamePicture(recorder.Picture, one.Surface));
        }
    }
}

TEST(PngInflateThread, StaysOnOneThreadForSmallOrInterlacedPictures) {
    const Bytes stored = StoredRows(kWidth, kHeight, 3);
    const Bytes file = TPngFile().Ihdr(kWidth, kHeight, 8, 2).Idat(stored, 4093).Iend().Data();
    EXPECT_EQ(LoadWith(file, stored.size() + 1).Readers, 1u);
    EXPECT_EQ(LoadWith(file, stored.size()).Readers, 2u);

    // Adam7 passes have rows of their own sizes: read on the one thread.
    const Bytes interlaced = TPngFile().Ihdr(16, 16, 8, 0, 1).Idat(Bytes(286, 0)).Iend().Data();
    const TOutcome outcome = LoadWith(interlaced, kAlwaysThreaded);
    EXPECT_EQ(outcome.Error, "");
    EXPECT_EQ(outcome.Readers, 1u);
}

// A sink that fails while the worker is still inflating: the load ends with
// the sink's error, the worker stopped and joined on the way out.
class TFailingSink final : public TRowSink {
public:
    bool BeginRows(std::uint32_t, std::uint32_t) override { return true; }
    void TakeRows(const TDib&, std::uint32_t, std::uint32_t, std::uint32_t) override {
        throw EInvalidGraphic("disk full");
    }
    void EndRows(const TDib&) override {}
};

// The first band goes to the sink at about row 233, far before the worker
// (at most a ring of rows ahead) can have reached the last row.
TEST(PngInflateThread, StopsTheWorkerWhenTheRowSinkFails) {
    const Bytes file = TPngFile().Ihdr(kWidth, 1000, 8, 2).Idat(StoredRows(kWidth, 1000, 3), 4093).Iend().Data();
    TFailingSink sink;
    EXPECT_EQ(LoadWith(file, kAlwaysThreaded, &sink).Error, "disk full");
}

}  // namespace
}  // namespace velmora
