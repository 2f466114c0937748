#pragma once
// Inflate (zlib-wrapped deflate) as a decoder: a thin adapter over zlib that
// keeps the stream between Unpack calls and records zlib's return code. It
// judges nothing about the data; the caller reads InflateStatus, InputLeft
// and OutputLeft and decides.

#include <cstdint>
#include <memory>

#include "codecs/Decoder.h"

namespace velmora {

class TLZ77Decoder final : public TDecoder {
public:
    // zlib return codes the callers look at; anything else is a failure.
    static constexpr int StatusOk = 0;
    static constexpr int StatusStreamEnd = 1;
    // Flush values callers pass: zlib's partial flush and finish.
    static constexpr int PartialFlush = 1;
    static constexpr int FinishFlush = 4;

    // Skipped: the stream's checksum is neither computed nor compared, for
    // callers that never look past the output they asked for (a mismatch
    // there only turns the last call's stream end into a failure).
    enum class TChecksum { Verified, Skipped };

    TLZ77Decoder(int inflateFlush, bool resetEachCall, TChecksum checksum = TChecksum::Verified);
    ~TLZ77Decoder() override;
    TLZ77Decoder(const TLZ77Decoder&) = delete;
    TLZ77Decoder& operator=(const TLZ77Decoder&) = delete;

    // Moves source and target to just after what zlib consumed and produced.
    // Once the stream has ended or failed (without ResetEachCall) every later
    // call consumes and produces nothing. Raises nothing; negative sizes
    // count as 0.
    void Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                std::int32_t unpackedSize) override;
    // Raise "LZ77 decompression error." when zlib cannot set up or release
    // its stream state.
    void BeginUnpack() override;
    void EndUnpack() override;
    void Pack(const std::uint8_t* source, std::uint8_t* target, std::uint32_t count,
              std::uint32_t& bytesStored) override;

    // May change between calls, before the stream's end is reached.
    void SetChecksum(TChecksum checksum);

    int InflateStatus() const { return inflateStatus_; }
    int InflateFlush() const { return inflateFlush_; }
    bool ResetEachCall() const { return resetEachCall_; }
    // Input bytes of the last call not consumed; output bytes not filled.
    std::uint32_t InputLeft() const;
    std::uint32_t OutputLeft() const;

private:
    // zlib's stream record stays behind this boundary: zlib.h is only seen
    // by the implementation.
    struct TZStream;
    std::unique_ptr<TZStream> stream_;
    int inflateStatus_ = 0;
    int inflateFlush_;
    bool resetEachCall_;
    TChecksum checksum_;
};

}  // namespace velmora
