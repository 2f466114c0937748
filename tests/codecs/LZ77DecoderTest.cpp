/*
 * Checks a zlib stream decoder through its status, its InputLeft and OutputLeft counts, and the
 * movement of the caller's pointers. Compress makes real streams from Ramp data, and UnpackInto
 * turns one Unpack call into byte counts. Stream state lives from BeginUnpack to EndUnpack, so a
 * test can spread one stream over several calls, or give each call its own stream when the decoder
 * resets per call. Damaged, shortened and misused input must show up as a status or an
 * EGraphicCompression.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "codecs/LZ77Decoder.h"
#include "platform/Exceptions.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Compress(const Bytes& plain) {
    // compress takes size as the room available and sets it to the bytes really written, hence the
    // resize afterwards.
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    Bytes packed(size);
    EXPECT_EQ(compress(packed.data(), &size, plain.data(), static_cast<uLong>(plain.size())), Z_OK);
    packed.resize(size);
    return packed;
}

Bytes Ramp(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        // i * 7 alone would repeat every 256 bytes; i / 251 shifts the later rounds, so byte 0 is
        // 0 but byte 256 is 1793 mod 256 = 1. An offset mistake of one round therefore shows.
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    return bytes;
}

struct TUnpackResult {
    std::size_t Consumed = 0;
    std::size_t Produced = 0;
};

TUnpackResult UnpackInto(TLZ77Decoder& decoder, const Bytes& input, std::size_t inputOffset, Bytes& output,
                         std::size_t outputOffset, std::size_t wanted) {
    const std::uint8_t* source = input.data() + inputOffset;
    std::uint8_t* target = output.data() + outputOffset;
    decoder.Unpack(source, target, static_cast<std::int32_t>(input.size() - inputOffset),
                   static_cast<std::int32_t>(wanted));
    // Unpack moves both pointers itself, so the distance from where they started is what this one
    // call consumed and produced.
    return {static_cast<std::size_t>(source - (input.data() + inputOffset)),
            static_cast<std::size_t>(target - (output.data() + outputOffset))};
}

TEST(LZ77Decoder, ContinuesTheStreamAcrossCallsWhenTheOutputFillsFirst) {
    const Bytes plain = Ramp(5000);
    const Bytes packed = Compress(plain);
    TLZ77Decoder decoder(TLZ77Decoder::PartialFlush, false);
    decoder.BeginUnpack();

    Bytes out(plain.size());
    // Room for 1000 of 5000 bytes makes the output the limit: the status stays Ok and the input
    // not yet taken is reported in InputLeft.
    const auto first = UnpackInto(decoder, packed, 0, out, 0, 1000);
    EXPECT_EQ(decoder.InflateStatus(), TLZ77Decoder::StatusOk);
    EXPECT_EQ(first.Produced, 1000u);
    EXPECT_EQ(decoder.OutputLeft(), 0u);
    EXPECT_GT(decoder.InputLeft(), 0u);
    EXPECT_EQ(decoder.InputLeft(), packed.size() - first.Consumed);

    // The caller must resume exactly at the first unconsumed byte, because the decoder keeps its
    // place in the stream between the calls.
    const auto second = UnpackInto(decoder, packed, first.Consumed, out, 1000, plain.size() - 1000);
    EXPECT_EQ(decoder.InflateStatus(), TLZ77Decoder::StatusStreamEnd);
    EXPECT_EQ(first.Consumed + second.Consumed, packed.size());
    EXPECT_EQ(decoder.InputLeft(), 0u);
    EXPECT_EQ(decoder.OutputLeft(), 0u);
    EXPECT_EQ(out, plain);
    decoder.EndUnpack();
}

TEST(LZ77Decoder, AfterTheEndOfTheStreamACallDoesNothing) {
    const Bytes packed = Compress(Ramp(100));
    TLZ77Decoder decoder(TLZ77Decoder::PartialFlush, false);
    decoder.BeginUnpack();
    Bytes out(200, 0xEE);
    UnpackInto(decoder, packed, 0, out, 0, 100);
    ASSERT_EQ(decoder.InflateStatus(), TLZ77Decoder::StatusStreamEnd);

    // These bytes are no zlib stream; they would give an error if the ended decoder looked at
    // them. Instead all five are reported as left and the status stays StreamEnd.
    const Bytes more = {1, 2, 3, 4, 5};
    const auto again = UnpackInto(decoder, more, 0, out, 100, 100);
    EXPECT_EQ(again.Consumed, 0u);
    EXPECT_EQ(again.Produced, 0u);
    EXPECT_EQ(decoder.InputLeft(), more.size());
    EXPECT_EQ(decoder.InflateStatus(), TLZ77Decoder::StatusStreamEnd);
    EXPECT_EQ(out[100], 0xEE);
    decoder.EndUnpack();
}

TEST(LZ77Decoder, ResetEachCallDecodesOneCompleteStreamPerCall) {
    const Bytes a = Ramp(300);
    const Bytes b(77, 0x42);
    const Bytes packedA = Compress(a);
    const Bytes packedB = Compress(b);
    // With true as the second argument each call starts a new stream. With false, the second call
    // would do nothing, as the test above shows.
    TLZ77Decoder decoder(TLZ77Decoder::PartialFlush, true);
    decoder.BeginUnpack();
    Bytes outA(a.size());
    Bytes outB(b.size());
    UnpackInto(decoder, packedA, 0, outA, 0, outA.size());
    EXPECT_EQ(decoder.InflateStatus(), TLZ77Decoder::StatusStreamEnd);
    UnpackInto(decoder, packedB, 0, outB, 0, outB.size());
    EXPECT_EQ(decoder.InflateStatus(), TLZ77Decoder::StatusStreamEnd);
    EXPECT_EQ(outA, a);
    EXPECT_EQ(outB, b);
    decoder.EndUnpack();
}

TEST(LZ77Decoder, CorruptDataGivesANegativeStatusAndStopsTheStream) {
    Bytes badHeader = Compress(Ramp(50));
    // The two header bytes, read as one big-endian number, must be divisible by 31. Raising the
    // first from 0x78 to 0x79 adds 256, which leaves a remainder of 8.
    badHeader[0] = 0x79;  // header check fails
    Bytes badChecksum = Compress(Ramp(50));
    // The stream ends with its checksum, so this damage is noticed only after all the data has
    // been decoded.
    badChecksum.back() ^= 0xFF;
    Bytes out(50);
    for (const Bytes* input : {&badHeader, &badChecksum}) {
        TLZ77Decoder decoder(TLZ77Decoder::PartialFlush, false);
        decoder.BeginUnpack();
        UnpackInto(decoder, *input, 0, out, 0, out.size());
        EXPECT_LT(decoder.InflateStatus(), 0);
        // The error lasts: even the same input from its start is not touched again without a new
        // BeginUnpack.
        const auto again = UnpackInto(decoder, *input, 0, out, 0, out.size());
        EXPECT_EQ(again.Consumed, 0u);
        decoder.EndUnpack();
    }
}

// A decoder that skips the checksum makes the same bytes and ends the
// stream, checksum right or wrong; across resets as well.
TEST(LZ77Decoder, ASkippedChecksumChangesNothingButTheLastStatus) {
    const Bytes plain = Ramp(5000);
    Bytes badChecksum = Compress(plain);
    badChecksum.back() ^= 0xFF;
    TLZ77Decoder decoder(TLZ77Decoder::PartialFlush, true, TLZ77Decoder::TChecksum::Skipped);
    decoder.BeginUnpack();
    // The damaged stream comes twice so that a reset following a wrong checksum is covered as
    // well.
    for (const Bytes& input : {Compress(plain), badChecksum, badChecksum}) {
        // Ten spare bytes make sure that decoding stops at the end of the stream and not because
        // the output is full.
        Bytes out(plain.size() + 10);
        const auto made = UnpackInto(decoder, input, 0, out, 0, out.size());
        EXPECT_EQ(made.Produced, plain.size());
        // The checksum bytes are not compared but still consumed, so the source ends up behind the
        // whole stream.
        EXPECT_EQ(made.Consumed, input.size());
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
        EXPECT_EQ(decoder.InflateStatus(), TLZ77Decoder::StatusStreamEnd);
    }
    decoder.EndUnpack();
}

TEST(LZ77Decoder, FinishReportsAnErrorWhenTheInputEndsEarly) {
    const Bytes plain = Ramp(4000);
    Bytes packed = Compress(plain);
    packed.resize(packed.size() / 2);
    Bytes out(plain.size());
    // FinishFlush says that this call holds the whole stream, so running out of input is an error.
    // With PartialFlush below, the same half stream is Ok, and no input left with output still
    // wanted tells the caller that it has to supply more.
    TLZ77Decoder finishing(TLZ77Decoder::FinishFlush, false);
    finishing.BeginUnpack();
    UnpackInto(finishing, packed, 0, out, 0, out.size());
    EXPECT_LT(finishing.InflateStatus(), 0);
    finishing.EndUnpack();

    TLZ77Decoder partial(TLZ77Decoder::PartialFlush, false);
    partial.BeginUnpack();
    UnpackInto(partial, packed, 0, out, 0, out.size());
    EXPECT_EQ(partial.InflateStatus(), TLZ77Decoder::StatusOk);
    EXPECT_EQ(partial.InputLeft(), 0u);
    EXPECT_GT(partial.OutputLeft(), 0u);
    partial.EndUnpack();
}

TEST(LZ77Decoder, MisuseIsAStatusOrTheDecoderMessageNeverACrash) {
    TLZ77Decoder decoder(TLZ77Decoder::PartialFlush, false);
    const Bytes input = Compress(Ramp(10));
    Bytes out(10);
    // Without BeginUnpack there is no stream to work on; Unpack reports that by a negative status,
    // while EndUnpack raises.
    UnpackInto(decoder, input, 0, out, 0, out.size());  // no BeginUnpack
    EXPECT_LT(decoder.InflateStatus(), 0);
    try {
        decoder.EndUnpack();
        FAIL() << "EndUnpack without a stream must raise";
    } catch (const EGraphicCompression& e) {
        EXPECT_STREQ(e.what(), "LZ77 decompression error.");
    }

    TLZ77Decoder negative(TLZ77Decoder::PartialFlush, false);
    negative.BeginUnpack();
    const std::uint8_t* source = input.data();
    std::uint8_t* target = out.data();
    // Negative sizes must not turn into huge unsigned ones; neither pointer moves, and the stream
    // can still be ended normally.
    negative.Unpack(source, target, -5, -1);
    EXPECT_EQ(source, input.data());
    EXPECT_EQ(target, out.data());
    negative.EndUnpack();
}

}  // namespace
}  // namespace velmora
