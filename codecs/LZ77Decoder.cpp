/*
 * Inflates zlib data through one z_stream that lives across calls. BeginUnpack sets it up, each
 * Unpack feeds it a piece and moves both cursors by what inflate consumed and produced, and
 * EndUnpack releases it, or else the destructor does. The status kept from the last call decides
 * whether the next Unpack does any work.
 */
#include "codecs/LZ77Decoder.h"

#include <zlib.h>

#include <algorithm>

#include "codecs/Messages.h"

namespace velmora {

// The flush value goes to inflate unconverted, so these numbers must equal zlib's own.
static_assert(Z_OK == TLZ77Decoder::StatusOk && Z_STREAM_END == TLZ77Decoder::StatusStreamEnd);
static_assert(Z_PARTIAL_FLUSH == TLZ77Decoder::PartialFlush && Z_FINISH == TLZ77Decoder::FinishFlush);

struct TLZ77Decoder::TZStream {
    z_stream Z{};  // all zero: inflate on a stream never set up answers Z_STREAM_ERROR
    bool Initialised = false;
};

TLZ77Decoder::TLZ77Decoder(int inflateFlush, bool resetEachCall, TChecksum checksum)
    : stream_(std::make_unique<TZStream>()),
      inflateFlush_(inflateFlush),
      resetEachCall_(resetEachCall),
      checksum_(checksum) {}

TLZ77Decoder::~TLZ77Decoder() {
    if (stream_->Initialised) {
        inflateEnd(&stream_->Z);
    }
}

void TLZ77Decoder::BeginUnpack() {
    if (stream_->Initialised) {
        inflateEnd(&stream_->Z);
        stream_->Initialised = false;
    }
    stream_->Z = z_stream{};
    if (inflateInit2(&stream_->Z, 15) < 0) {
        RaiseCompressionError(msg::LZ77Error);
    }
    stream_->Initialised = true;
    // inflateInit2 starts with checksum verification on, so only Skipped has to be passed on.
    if (checksum_ == TChecksum::Skipped) {
        SetChecksum(checksum_);
    }
    inflateStatus_ = Z_OK;
}

void TLZ77Decoder::SetChecksum(TChecksum checksum) {
    checksum_ = checksum;
    if (stream_->Initialised) {
        inflateValidate(&stream_->Z, checksum == TChecksum::Verified ? 1 : 0);
    }
}

void TLZ77Decoder::EndUnpack() {
    const int result = inflateEnd(&stream_->Z);
    // Cleared before the possible throw, so the destructor does not end the stream a second time.
    stream_->Initialised = false;
    if (result < 0) {
        RaiseCompressionError(msg::LZ77Error);
    }
}

void TLZ77Decoder::Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                          std::int32_t unpackedSize) {
    z_stream& z = stream_->Z;
    // zlib never writes through next_in; the cast only meets its C signature.
    z.next_in = const_cast<Bytef*>(source);
    z.avail_in = static_cast<uInt>(std::max(packedSize, 0));
    if (resetEachCall_) {
        inflateStatus_ = inflateReset(&z);
    }
    // Without a reset, a finished or failed stream stays that way: later calls leave both cursors
    // alone, and InputLeft reports the whole packedSize.
    if (inflateStatus_ != Z_OK) {
        return;
    }
    z.next_out = target;
    z.avail_out = static_cast<uInt>(std::max(unpackedSize, 0));
    inflateStatus_ = inflate(&z, inflateFlush_);
    source = z.next_in;
    target = z.next_out;
}

void TLZ77Decoder::Pack(const std::uint8_t*, std::uint8_t*, std::uint32_t, std::uint32_t& bytesStored) {
    bytesStored = 0;
}

std::uint32_t TLZ77Decoder::InputLeft() const {
    return stream_->Z.avail_in;
}

std::uint32_t TLZ77Decoder::OutputLeft() const {
    return stream_->Z.avail_out;
}

}  // namespace velmora
