// Strips (or rows of tiles) of a big compressed picture on two threads:
// while the loading thread decodes a band and hands rows on, a worker
// decodes the next bands into buffers of their own with a decoder of its
// own.
//
// Everything with an effect beyond the band stays on the loading thread
// and in the one-thread order: the stream and the packed-byte budget, the
// row and strip bookkeeping, conversion and the rows handed on. A failure,
// in reading or on the worker, is raised where the one-thread order would
// have met it, so a hostile file ends the same way on either path.

#include <algorithm>
#include <array>
#include <optional>

#include "formats/tiff/Tiff.h"
#include "formats/tiff/TiffDecoders.h"
#include "formats/tiff/TiffLoader.h"
#include "platform/Exceptions.h"
#include "platform/SecondThread.h"

namespace velmora {

namespace {

// Bands are three to a round: the loading thread decodes the first and
// hands on the rows of all three; the worker decodes the other two. Decoding
// takes about three times as long as handing on, so both threads stay busy.
constexpr std::uint64_t kRound = 3;

// Waits, however the load ends, for the bands queued on the second thread:
// they decode into buffers that go with the load.
class TQueuedBands {
public:
    explicit TQueuedBands(TSecondThread& thread) : thread_(thread) {}
    ~TQueuedBands() {
        if (queued_ > 0) {
            thread_.WaitFor(last_);
        }
    }
    TQueuedBands(const TQueuedBands&) = delete;
    TQueuedBands& operator=(const TQueuedBands&) = delete;

    std::uint64_t Queue(TSecondThread::TJob decode) {
        last_ = thread_.Post(std::move(decode));
        ++queued_;
        return last_;
    }

private:
    TSecondThread& thread_;
    std::uint64_t last_ = 0;
    std::uint64_t queued_ = 0;
};

}  // namespace

std::unique_ptr<TDecoder> TTiffLoader::SecondDecoder() const {
    const TTiffLayout& L = layout_;
    TBand second;
    const bool subsampled = L.ChromaCols != 1 || L.ChromaRows != 1;
    const std::uint64_t decoded = L.BandRowBytes * L.Height * L.UsedPlanes;
    if (!decoder_ || subsampled || L.StripPieces || decoded < reader_.SecondThreadFromBytes || !BandAt(1, second) ||
        L.BlocksAcross >= offsets_.size()) {
        return nullptr;
    }
    std::unique_ptr<TDecoder> decoder = CreateStatelessDecoder(reader_.ImageInfo.CompressionKind);
    if (decoder) {
        try {
            decoder->BeginUnpack();
        } catch (const Exception&) {
            return nullptr;  // the one-thread path does without
        }
    }
    return decoder;
}

bool TTiffLoader::ReadBandsAhead(TDecoder& second) {
    const TTiffLayout& L = layout_;
    TSecondThreadRef thread(reader_.SharedSecondThread());
    if (!thread->Available()) {
        return false;
    }
    std::array<TBandWork, kRound> works;
    TQueuedBands queued(*thread);
    for (TBandWork& work : works) {
        for (std::uint32_t p = 0; p < L.UsedPlanes; ++p) {
            work.Planes[p].assign(static_cast<std::size_t>(L.BandRowBytes * L.MaxBandRows), 0);
        }
    }
    const auto listed = [&](std::uint64_t k, TBand& band) { return BandAt(k, band) && k * L.BlocksAcross < offsets_.size(); };
    std::array<std::uint64_t, kRound> tickets{};
    std::uint64_t fetched = 0;
    TBand band;
    for (std::uint64_t k = 0; listed(k, band); ++k) {
        // Bands are read in order, as far ahead as the buffers go: the one
        // a band takes was last used by the band a round before, finished.
        for (TBand next; fetched < k + kRound && listed(fetched, next); ++fetched) {
            TBandWork& work = works[fetched % kRound];
            FetchBand(next, fetched, work);
            if (fetched % kRound != 0) {
                tickets[fetched % kRound] = queued.Queue([this, &second, &work] { DecodeBand(second, work); });
            }
        }
        TBandWork& work = works[k % kRound];
        if (k % kRound == 0) {
            DecodeBand(*decoder_, work);
        } else {
            thread->WaitFor(tickets[k % kRound]);
        }
        FinishBand(work);
    }
    return true;
}

void TTiffLoader::FetchBand(const TBand& band, std::uint64_t k, TBandWork& work) {
    const TTiffLayout& L = layout_;
    work.Band = band;
    work.Indices.clear();
    for (std::uint32_t p = 0; p < L.UsedPlanes; ++p) {
        for (std::uint64_t b = 0; b < L.BlocksAcross; ++b) {
            work.Indices.push_back(p * L.BlocksPerPlane + k * L.BlocksAcross + b);
        }
    }
    work.Packed.resize(work.Indices.size());
    work.Failure = nullptr;
    for (work.Blocks = 0; work.Blocks < work.Indices.size(); ++work.Blocks) {
        const std::uint64_t index = work.Indices[work.Blocks];
        if (index >= offsets_.size()) {
            work.Packed[work.Blocks].clear();
            continue;
        }
        try {
            FetchPacked(index, work.Packed[work.Blocks]);
        } catch (...) {
            work.Failure = std::current_exception();
            work.FailedIndex = index;
            return;
        }
    }
}

void TTiffLoader::DecodeBand(TDecoder& decoder, TBandWork& work) const noexcept {
    const TTiffLayout& L = layout_;
    const bool direct = !L.Tiled;
    const std::uint32_t stored = work.Band.Rows;
    const auto blockBytes = static_cast<std::size_t>(stored * L.BlockRowBytes);
    for (std::size_t j = 0; j < work.Blocks; ++j) {
        const std::uint64_t index = work.Indices[j];
        const std::span<std::uint8_t> plane(work.Planes[j / L.BlocksAcross]);
        try {
            if (!direct) {
                work.Block.resize(blockBytes);
            }
            const std::span<std::uint8_t> target = direct ? plane.first(blockBytes) : std::span(work.Block);
            std::ranges::fill(target, 0);
            if (index < offsets_.size()) {
                UnpackInto(decoder, work.Packed[j], target);
                if (L.UndoPredictor) {
                    UndoPredictorRows(target, stored);
                }
            }
            if (!direct) {
                PlaceBlock(work.Block, stored, j % L.BlocksAcross, plane);
            }
        } catch (...) {
            work.Failure = std::current_exception();
            work.FailedIndex = index;
            work.Blocks = j;
            return;
        }
    }
}

void TTiffLoader::FinishBand(TBandWork& work) {
    TImageProperties& info = reader_.ImageInfo;
    info.RowCounter = static_cast<std::uint32_t>(work.Band.FirstRow);
    info.StripIndex = static_cast<std::uint32_t>(work.Failure ? work.FailedIndex : work.Indices.back());
    if (work.Failure) {
        std::rethrow_exception(work.Failure);
    }
    TranslateBandRows(work.Band, work.Planes);
}

}  // namespace velmora
