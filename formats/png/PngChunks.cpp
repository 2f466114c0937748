// Chunks: big-endian length, four type letters, data, CRC-32 over type and
// data. A hostile length is checked against what the stream holds before any
// buffer is sized; a zlib stream that ends early or carries extra data is an
// error, IDAT chunks that stop early end the data quietly.

#include "formats/png/PngChunks.h"

#include <algorithm>

#include "formats/Messages.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace velmora::png {

namespace {

constexpr const char* kFormatName = "PNG";
// The format's own limit on a chunk length.
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;

// The reader's messages, filled with the format's name.
[[noreturn]] void RaisePngError(std::string_view pattern) {
    throw EInvalidGraphic(pattern, {kFormatName});
}

}  // namespace

// Leaves the stream at the chunk's first data byte and starts the CRC with the type letters, which
// ReadData carries on over the data. The length is only stored here; ReadData tests it.
void TChunkReader::ReadHeader() {
    std::array<std::uint8_t, 8> header{};
    stream_.ReadBuffer(header.data(), header.size());
    length_ = BigEndian32(header);
    std::copy_n(header.begin() + 4, 4, type_.begin());
    crc_ = crc32(0L, type_.data(), 4);
}

std::span<const std::uint8_t> TChunkReader::ReadData() {
    // The 4 is the CRC after the data. The sum is 64-bit because a length of 0xFFFFFFFF plus 4
    // would wrap to 3 in 32 bits and pass.
    if (std::uint64_t{length_} + 4 > static_cast<std::uint64_t>(stream_.Remaining())) {
        throw EReadError(msg::StreamReadError);
    }
    if (length_ > kMaxChunkLength) {
        RaisePngError(msg::InvalidImage);
    }
    buffer_.resize(length_);
    stream_.ReadBuffer(buffer_.data(), buffer_.size());
    std::array<std::uint8_t, 4> stored{};
    stream_.ReadBuffer(stored.data(), stored.size());
    crc_ = crc32(crc_, buffer_.data(), static_cast<uInt>(buffer_.size()));
    if (crc_ != BigEndian32(stored)) {
        RaisePngError(msg::InvalidCrc);
    }
    // The span views buffer_, so the next ReadData overwrites what it shows; ReadHeader leaves it
    // intact.
    return buffer_;
}

std::span<const std::uint8_t> TChunkReader::ReadData(std::size_t minimum) {
    if (length_ < minimum) {
        RaisePngError(msg::InvalidImage);
    }
    return ReadData();
}

// Steps over data and CRC without checking either. Call it after ReadHeader and instead of
// ReadData, since it counts from the first data byte.
void TChunkReader::Skip() {
    stream_.Seek(std::int64_t{length_} + 4, TSeekOrigin::soCurrent);
}

// Setting bit 0x20 folds letter case, so "IDAT" also matches "idat". The name must have at least
// four characters.
bool TChunkReader::Is(std::string_view name) const {
    for (std::size_t i = 0; i < 4; ++i) {
        if ((type_[i] | 0x20) != (static_cast<std::uint8_t>(name[i]) | 0x20)) {
            return false;
        }
    }
    return true;
}

TImageData::TImageData(TChunkReader& chunk) : chunk_(chunk), decoder_(TLZ77Decoder::PartialFlush, false) {}

// With leave set, the decoder skips the Adler-32, InflateInto keeps the stored sum, and CheckMade
// must be given the output to compare it.
void TImageData::LeaveChecksumToCaller(bool leave) {
    callerSums_ = leave;
    decoder_.SetChecksum(leave ? TLZ77Decoder::TChecksum::Skipped : TLZ77Decoder::TChecksum::Verified);
}

void TImageData::KeepTrailer(std::span<const std::uint8_t> consumed) {
    // The last four bytes consumed, wherever the chunks cut them.
    for (const std::uint8_t b : consumed.last(std::min<std::size_t>(consumed.size(), 4))) {
        // Shifts one byte in: 1 2 3 4 followed by 5 and 6 becomes 3 4 5 6, so a sum split over two
        // chunks still comes out whole.
        trailer_ = {trailer_[1], trailer_[2], trailer_[3], b};
    }
}

// The sum runs over the output in order, so pass each InflateInto result once, in call order, with
// that call's number counted as calls_ does. The acquire load makes storedSum_ and extraData_
// visible once the ending call is seen.
void TImageData::CheckMade(std::uint64_t call, std::span<const std::uint8_t> made) {
    sum_ = adler32_z(sum_, made.data(), made.size());
    if (endCall_.load(std::memory_order_acquire) == call) {
        ConcludeEnd();
    }
}

void TImageData::ConcludeEnd() const {
    if (sum_ != storedSum_) {
        RaisePngError(msg::CompressionErrorIn);  // what zlib itself says of a wrong sum
    }
    if (extraData_) {
        RaisePngError(msg::ExtraCompressedData);
    }
}

// Returns the bytes really inflated. If the IDAT run stops first, the rest of target is zeroed and
// the count is short, possibly 0.
std::size_t TImageData::InflateInto(std::span<std::uint8_t> target) {
    const std::uint64_t call = calls_++;
    if (decoder_.InflateStatus() == TLZ77Decoder::StatusStreamEnd) {
        // ended on a row boundary, rows still wanted
        RaisePngError(msg::ExtraCompressedData);
    }
    std::size_t filled = 0;
    while (filled < target.size()) {
        if (decoder_.InputLeft() == 0) {
            idat_ = {};
            // Loops because an IDAT chunk may be empty and would give the decoder no input.
            while (idat_.empty()) {
                if (!chunk_.Is("IDAT")) {
                    std::fill(target.begin() + static_cast<std::ptrdiff_t>(filled), target.end(), 0);
                    return filled;
                }
                idat_ = chunk_.ReadData();
                idatOffset_ = 0;
                // Moves on to the next header at once, so the test above can tell whether the run
                // continues; after the last IDAT, the chunk reader already stands on the header
                // that follows.
                chunk_.ReadHeader();
            }
        }
        const std::uint8_t* source = idat_.data() + idatOffset_;
        std::uint8_t* output = target.data() + filled;
        // Unpack takes 32-bit sizes; very wide rows go in pieces.
        const std::size_t wanted = std::min<std::size_t>(target.size() - filled, std::size_t{1} << 30);
        // Unpack advances source and output; the consumed and filled counts are taken from how far
        // they moved.
        decoder_.Unpack(source, output, static_cast<std::int32_t>(idat_.size() - idatOffset_),
                        static_cast<std::int32_t>(wanted));
        const auto consumed = static_cast<std::size_t>(source - idat_.data());
        if (callerSums_) {
            KeepTrailer(idat_.subspan(idatOffset_, consumed - idatOffset_));
        }
        idatOffset_ = consumed;
        filled = static_cast<std::size_t>(output - target.data());

        const int status = decoder_.InflateStatus();
        if (status == TLZ77Decoder::StatusStreamEnd) {
            // True for leftover input and also for a stream ending before target is full. The last
            // test matters for rows cut into pieces: a stream ending exactly at a piece's end
            // leaves OutputLeft at 0 with the row unfinished.
            const bool extraData =
                decoder_.OutputLeft() != 0 || decoder_.InputLeft() != 0 || filled < target.size();
            if (callerSums_) {
                storedSum_ = std::uint32_t{trailer_[0]} << 24 | std::uint32_t{trailer_[1]} << 16 |
                             std::uint32_t{trailer_[2]} << 8 | trailer_[3];
                extraData_ = extraData;
                // Stored last, with release order, so whoever reads this call number also sees the
                // sum and flag written before it. Errors wait for CheckMade, which first adds this
                // call's output to the sum.
                endCall_.store(call, std::memory_order_release);
                return filled;
            }
            if (extraData) {
                RaisePngError(msg::ExtraCompressedData);
            }
            return filled;
        }
        if (status != TLZ77Decoder::StatusOk) {
            RaisePngError(msg::CompressionErrorIn);
        }
    }
    return filled;
}

// A profile larger than this is no profile anybody meant to embed.
constexpr std::size_t kMaxProfileBytes = std::size_t{8} << 20;

// Expects a name of 1 to 79 bytes, a zero, a method byte of 0, then a zlib stream. Anything else
// gives an empty result, not an exception.
std::vector<std::uint8_t> InflateProfile(std::span<const std::uint8_t> chunk) {
    const auto nameEnd = std::ranges::find(chunk.first(std::min<std::size_t>(chunk.size(), 80)), std::uint8_t{0});
    const auto nameLength = static_cast<std::size_t>(nameEnd - chunk.begin());
    // Without a zero in reach, nameLength is 80 or the whole chunk size, and both are refused
    // here. For a name of 3 bytes, the method byte is at 4 and the packed data starts at 5.
    if (nameLength == 0 || nameLength >= 80 || chunk.size() < nameLength + 2 || chunk[nameLength + 1] != 0) {
        return {};
    }
    const std::span<const std::uint8_t> packed = chunk.subspan(nameLength + 2);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        return {};
    }
    std::vector<std::uint8_t> profile;
    std::array<std::uint8_t, 16384> piece{};
    z.next_in = const_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    int status = Z_OK;
    // Size is tested between pieces, so the profile can pass the limit by at most one piece before
    // the loop stops. Input that ends early makes inflate return a status other than Z_OK, which
    // also stops it.
    while (status == Z_OK && profile.size() <= kMaxProfileBytes) {
        z.next_out = piece.data();
        z.avail_out = static_cast<uInt>(piece.size());
        status = inflate(&z, Z_NO_FLUSH);
        profile.insert(profile.end(), piece.data(), piece.data() + (piece.size() - z.avail_out));
    }
    inflateEnd(&z);
    // Only a stream that reached its end within the limit counts; a partial profile is dropped.
    if (status != Z_STREAM_END || profile.size() > kMaxProfileBytes) {
        return {};
    }
    return profile;
}

}  // namespace velmora::png
