// Strips and tiles of one load. Both are blocks: read (cut to the stream,
// missing bytes 0), bit-reversed for fill order 2, decoded into a zeroed
// buffer of the block's stored rows, predictor undone, chroma replicated,
// then placed into a band of image rows that the engine converts.

#include <algorithm>
#include <array>
#include <cstring>

#include "codecs/TiffLzw.h"
#include "color/ColorManager.h"
#include "color/RowWalk.h"
#include "formats/Messages.h"
#include "formats/tiff/Tiff.h"
#include "formats/tiff/TiffLoader.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace velmora {

namespace {

// Rounds up without forming a + b - 1, which could overflow for a large a. CeilDiv(10, 4) is 2 + 1
// = 3; b must not be 0.
std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

// Swaps the nibbles, then the bit pairs in each nibble, then the bits in each pair: 0x01 becomes
// 0x10, 0x40 and at last 0x80.
std::uint8_t ReverseBits(std::uint8_t b) {
    b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

void ReverseAllBits(std::span<std::uint8_t> bytes) {
    for (std::uint8_t& b : bytes) {
        b = ReverseBits(b);
    }
}

// Adds each sample to the one a pixel before it. The running sums of a
// pixel stay in registers: read back from memory, each byte would wait for
// the store just made.
template <std::size_t Stride>
void UndoByteDifferences(std::span<std::uint8_t> row) {
    // The first pixel is stored as it is and seeds the sums, so the row must hold at least Stride
    // bytes. Sums wrap at 256: with Stride 3, the bytes 10 20 30 1 2 255 become 10 20 30 11 22 29.
    std::array<std::uint8_t, Stride> sum;
    std::copy_n(row.begin(), Stride, sum.begin());
    for (std::size_t i = Stride; i + Stride <= row.size(); i += Stride) {
        for (std::size_t c = 0; c < Stride; ++c) {
            sum[c] = static_cast<std::uint8_t>(sum[c] + row[i + c]);
            row[i + c] = sum[c];
        }
    }
}

// Picks a loop whose stride is fixed at compile time for the common sample counts; other strides
// take the plain loop, which reads each earlier sum back from the row.
void UndoByteDifferences(std::span<std::uint8_t> row, std::size_t stride) {
    switch (stride) {
        case 1: UndoByteDifferences<1>(row); return;
        case 2: UndoByteDifferences<2>(row); return;
        case 3: UndoByteDifferences<3>(row); return;
        case 4: UndoByteDifferences<4>(row); return;
        default:
            for (std::size_t i = stride; i < row.size(); ++i) {
                row[i] = static_cast<std::uint8_t>(row[i] + row[i - stride]);
            }
    }
}

bool IsAllZero(std::span<const std::uint8_t> bytes) {
    // Comparing the bytes with themselves shifted by one proves that each equals its neighbour, so
    // a first byte of 0 makes them all 0. With a single byte, memcmp compares nothing and reports
    // equal.
    return bytes.empty() || (bytes[0] == 0 && std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0);
}

}  // namespace

// Gives the image rows that block row index covers, or false once there are none left. ReadBands
// walks the bands with it, and SettleZeroRows asks it whether any rows lie beyond the listed
// blocks.
bool TTiffLoader::BandAt(std::uint64_t index, TBand& band) const {
    const TTiffLayout& L = layout_;
    std::uint64_t first = 0;
    std::uint64_t rows = 0;
    if (L.Tiled) {
        first = index * L.TileRows;
        rows = L.TileRows;
    } else {
        if (index >= L.BlocksPerPlane) {
            return false;
        }
        const std::size_t named = L.StripStarts.size();
        const std::vector<std::uint32_t>& counts = reader_.ImageInfo.StripRowCounts;
        // Strips with an entry in StripStarts have their own start and height; later ones follow
        // the last entry at a steady LastStripRows. With starts 0, 10, 30 and LastStripRows 20,
        // strip 4 begins at 30 + (4 - 2) * 20 = 70.
        first = index < named ? L.StripStarts[index] : L.StripStarts[named - 1] + (index - (named - 1)) * L.LastStripRows;
        rows = index < named ? counts[index] : L.LastStripRows;
    }
    if (first >= L.Height) {
        return false;
    }
    band.FirstRow = first;
    // The last band is cut to the image: with Height 100 and 64-row tiles, band 1 starts at row 64
    // and keeps 36 rows. The check above keeps the subtraction from wrapping.
    band.Rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, L.Height - first));
    return true;
}

void TTiffLoader::ReadBands() {
    const TTiffLayout& L = layout_;
    const bool subsampled = L.ChromaCols != 1 || L.ChromaRows != 1;
    const bool direct = !L.Tiled && !subsampled;
    // Must come before any row is converted: it decides whether zero rows may be skipped, and it
    // may fill the whole picture with the blank colour, which would wipe out finished rows.
    SettleZeroRows();
    // When ReadBandsAhead returns true the picture is complete. Otherwise the loop below does all
    // the bands on this thread.
    if (const std::unique_ptr<TDecoder> second = SecondDecoder(); second && ReadBandsAhead(*second)) {
        return;
    }
    // One buffer per plane, sized for the tallest band, serves every band in turn.
    for (std::uint32_t p = 0; p < L.UsedPlanes; ++p) {
        bands_[p].assign(static_cast<std::size_t>(L.BandRowBytes * L.MaxBandRows), 0);
    }
    TBand band;
    // Ends at the bottom of the image or at the first band whose first block has no offset. Rows
    // not reached keep the blank they already have.
    for (std::uint64_t k = 0; BandAt(k, band) && k * L.BlocksAcross < offsets_.size(); ++k) {
        reader_.ImageInfo.RowCounter = static_cast<std::uint32_t>(band.FirstRow);
        if (L.StripPieces) {
            ReadStripPieces(k, band);
            continue;
        }
        // Rows below the image (of a last strip or edge tile) are not kept:
        // decoders stop at the buffer's end.
        const std::uint32_t stored = band.Rows;
        for (std::uint32_t p = 0; p < L.UsedPlanes; ++p) {
            const std::span<std::uint8_t> bandPlane(bands_[p]);
            for (std::uint64_t b = 0; b < L.BlocksAcross; ++b) {
                // Blocks are numbered plane after plane, and within a plane row by row. With 6
                // blocks per plane and 3 across, plane 1, band 1, block 2 is 6 + 3 + 2 = 11.
                const std::uint64_t index = p * L.BlocksPerPlane + k * L.BlocksAcross + b;
                // An unsubsampled strip spans the full band, so it is decoded in place without a
                // copy. DecodeBlock clears its target first, so nothing of the previous band shows
                // through.
                if (direct) {
                    DecodeBlock(index, stored, bandPlane.first(static_cast<std::size_t>(stored * L.BlockRowBytes)));
                } else {
                    block_.resize(static_cast<std::size_t>(stored * L.BlockRowBytes));
                    DecodeBlock(index, stored, block_);
                    PlaceBlock(block_, band.Rows, b, bandPlane);
                }
            }
        }
        TranslateBandRows(band, bands_);
    }
}

// Converts a strip in pieces of at most MaxBandRows rows, so a huge strip never has to be in
// memory whole. With MaxBandRows 64, a strip of 150 rows goes as 64, 64 and 22. No decoder or
// predictor runs here: bytes are only read, bit-reversed if needed, and converted.
void TTiffLoader::ReadStripPieces(std::uint64_t strip, const TBand& band) {
    const TTiffLayout& L = layout_;
    // Once a piece reads nothing, neither will the rest of the strip.
    bool dry = false;
    for (std::uint32_t done = 0; done < band.Rows;) {
        const auto rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(L.MaxBandRows, band.Rows - done));
        const TBand piece{band.FirstRow + done, rows};
        done += rows;
        if (dry) {
            // The buffers still hold the zeros of the piece that read nothing, so they can be
            // converted again without being cleared. They need converting only when zero rows may
            // not be skipped.
            TranslateBandRows(piece, bands_, skipZeroRows_);
            continue;
        }
        std::size_t got = 0;
        for (std::uint32_t p = 0; p < L.UsedPlanes; ++p) {
            const std::uint64_t index = p * L.BlocksPerPlane + strip;
            const std::span<std::uint8_t> target = std::span(bands_[p]).first(static_cast<std::size_t>(rows * L.BlockRowBytes));
            reader_.ImageInfo.StripIndex = static_cast<std::uint32_t>(index);
            std::ranges::fill(target, 0);
            if (index < offsets_.size()) {
                // The skip is the size of the rows already done, so each piece continues where the
                // one before it stopped, in every plane.
                const std::size_t read = ReadAt(index, (piece.FirstRow - band.FirstRow) * L.BlockRowBytes, target);
                if (L.ReverseBits) {
                    ReverseAllBits(target.first(read));
                }
                got += read;
            }
        }
        // A strip counts as dry only when no plane gave a byte; one plane with data is enough to
        // go on.
        dry = got == 0;
        TranslateBandRows(piece, bands_, dry && skipZeroRows_);
    }
}

void TTiffLoader::DecodeBlock(std::uint64_t index, std::uint32_t storedRows, std::span<std::uint8_t> target) {
    const TTiffLayout& L = layout_;
    reader_.ImageInfo.StripIndex = static_cast<std::uint32_t>(index);
    // Whatever the data fails to cover stays 0 instead of showing the block decoded before it.
    std::ranges::fill(target, 0);
    if (L.ChromaCols != 1 || L.ChromaRows != 1) {
        // A unit is its luma samples plus one Cb and one Cr. At 2 x 2 that is 6 bytes, so 5 rows
        // of 7 columns take 3 * 4 * 6 = 72 bytes. ExpandChroma walks the same rounded-up counts,
        // so the two must change together.
        const std::uint64_t unit = std::uint64_t{L.ChromaCols} * L.ChromaRows + 2;
        chromaBlock_.assign(
            static_cast<std::size_t>(CeilDiv(storedRows, L.ChromaRows) * CeilDiv(L.BlockCols, L.ChromaCols) * unit), 0);
        DecodeBytes(index, chromaBlock_);
        ExpandChroma(chromaBlock_, target, storedRows);
        return;
    }
    DecodeBytes(index, target);
    if (L.UndoPredictor) {
        UndoPredictorRows(target, storedRows);
    }
}

void TTiffLoader::DecodeBytes(std::uint64_t index, std::span<std::uint8_t> target) {
    if (index >= offsets_.size()) {
        return;  // a block the file does not list stays 0
    }
    // No decoder means uncompressed data, which is read straight into the target. Only the bytes
    // really read are reversed; the rest are still 0.
    if (!decoder_) {
        const std::size_t read = ReadAt(index, 0, target);
        if (layout_.ReverseBits) {
            ReverseAllBits(target.first(read));
        }
        return;
    }
    FetchPacked(index, packed_);
    UnpackInto(*decoder_, packed_, target);
}

void TTiffLoader::FetchPacked(std::uint64_t index, std::vector<std::uint8_t>& packed) {
    // A block without a byte count gets 0 and so decodes from no data.
    const std::uint64_t wanted = index < byteCounts_.size() ? byteCounts_[index] : 0;
    const std::int64_t start = reader_.LoadOrigin + offsets_[index];
    const std::int64_t available = std::max<std::int64_t>(stream_.Size() - start, 0);
    // The count comes from the file, so it is cut to what the stream still holds before memory is
    // taken for it. With 1000 bytes left, a count of 4 billion allocates 1000.
    packed.resize(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, static_cast<std::uint64_t>(available))));
    // The read may come up short, also because of the budget in ReadAt; shrinking to its result
    // keeps unread bytes away from the decoder.
    packed.resize(ReadAt(index, 0, packed));
    if (layout_.ReverseBits) {
        ReverseAllBits(packed);
    }
    // The test looks at the packed bytes themselves, so it has to follow the bit reversal.
    if (reader_.ImageInfo.CompressionKind == CompressionKind::Lzw && TTIFFLZWDecoder::IsOldStyle(packed)) {
        throw EInvalidGraphic(msg::UnsupportedFeature, {msg::CompressionSchemeIs, kTiffShortName});
    }
}

// Writes no member of the loader: the decoder and both buffers are the caller's. Unpack takes
// 32-bit lengths, so longer input is cut to INT32_MAX bytes.
void TTiffLoader::UnpackInto(TDecoder& decoder, std::span<const std::uint8_t> packed,
                             std::span<std::uint8_t> target) const {
    const std::uint8_t* source = packed.data();
    std::uint8_t* out = target.data();
    decoder.Unpack(source, out, static_cast<std::int32_t>(std::min<std::size_t>(packed.size(), INT32_MAX)),
                   static_cast<std::int32_t>(target.size()));
}

// Reads from a block, starting skip bytes into it, and returns how many bytes arrived. The rest of
// target is left alone, so callers clear it beforehand or shrink it afterwards. Offsets count from
// LoadOrigin, not from the start of the stream.
std::size_t TTiffLoader::ReadAt(std::uint64_t index, std::uint64_t skip, std::span<std::uint8_t> target) {
    const std::int64_t start = reader_.LoadOrigin + offsets_[index] + static_cast<std::int64_t>(skip);
    // packedBudget_ is shared by all reads made here and shrinks with each, so blocks that name
    // the same bytes over and over run dry in the end. A start past the end of the stream gives a
    // negative number and reads nothing.
    const std::int64_t available = std::min(stream_.Size() - start, packedBudget_);
    if (available <= 0) {
        return 0;
    }
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(target.size(), static_cast<std::uint64_t>(available)));
    stream_.SetPosition(start);
    const std::size_t read = stream_.Read(target.data(), count);
    packedBudget_ -= static_cast<std::int64_t>(read);
    return read;
}

void TTiffLoader::UndoPredictorRows(std::span<std::uint8_t> block, std::uint32_t rows) const {
    const TTiffLayout& L = layout_;
    // Differences run between samples of the same channel, one pixel apart, and start afresh in
    // each row. A plane with one sample per pixel has stride 1.
    const std::size_t stride = L.PlaneSamples;
    const std::size_t samples = std::size_t{L.BlockCols} * stride;
    const auto rowBytes = static_cast<std::size_t>(L.BlockRowBytes);
    const bool bigEndian = L.BigEndian;
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::span<std::uint8_t> row = block.subspan(r * rowBytes, rowBytes);
        if (L.Bits == 8) {
            UndoByteDifferences(row.first(samples), stride);
            continue;
        }
        // 16-bit samples are summed as numbers, in the file's byte order.
        const std::size_t hi = bigEndian ? 0 : 1;
        const std::size_t lo = 1 - hi;
        for (std::size_t i = stride; i < samples; ++i) {
            const std::size_t at = 2 * i;
            const std::size_t before = 2 * (i - stride);
            // Adding whole numbers carries from the low byte into the high one: 0x01F0 + 0x0020 is
            // 0x0210, where separate byte sums would lose the carry. Sums wrap at 65536. Any swap
            // to the machine's order comes later, in TranslateBandRows.
            const auto sum = static_cast<std::uint16_t>(((row[at + hi] << 8) | row[at + lo]) +
                                                        ((row[before + hi] << 8) | row[before + lo]));
            row[at + hi] = static_cast<std::uint8_t>(sum >> 8);
            row[at + lo] = static_cast<std::uint8_t>(sum);
        }
    }
}

void TTiffLoader::ExpandChroma(std::span<const std::uint8_t> packed, std::span<std::uint8_t> block,
                               std::uint32_t rows) const {
    // Each unit holds h x v luma samples, row by row, then Cb and Cr for all of them.
    const TTiffLayout& L = layout_;
    const std::uint32_t h = L.ChromaCols;
    const std::uint32_t v = L.ChromaRows;
    const std::size_t unit = std::size_t{h} * v + 2;
    const std::uint64_t across = CeilDiv(L.BlockCols, h);
    const auto rowBytes = static_cast<std::size_t>(L.BlockRowBytes);
    std::size_t base = 0;
    for (std::uint64_t group = 0; group < CeilDiv(rows, v); ++group) {
        // At 2 x 2, pixel x 3, y 1 belongs to unit 1, which starts at byte 6: its luma is byte 6 +
        // 2 + 1 = 9, its Cb byte 10 and its Cr byte 11.
        for (std::uint64_t c = 0; c < across; ++c, base += unit) {
            const std::uint8_t cb = packed[base + h * v];
            const std::uint8_t cr = packed[base + h * v + 1];
            for (std::uint32_t j = 0; j < v; ++j) {
                const std::uint64_t y = group * v + j;
                // Units at the bottom and right edges are stored whole; samples beyond the block's
                // rows or columns are dropped here and by the test on x.
                for (std::uint32_t i = 0; i < h && y < rows; ++i) {
                    const std::uint64_t x = c * h + i;
                    if (x < L.BlockCols) {
                        std::uint8_t* pixel = &block[static_cast<std::size_t>(y * rowBytes + 3 * x)];
                        pixel[0] = packed[base + j * h + i];
                        pixel[1] = cb;
                        pixel[2] = cr;
                    }
                }
            }
        }
    }
}

void TTiffLoader::PlaceBlock(std::span<const std::uint8_t> block, std::uint32_t rows, std::uint64_t across,
                             std::span<std::uint8_t> band) const {
    const TTiffLayout& L = layout_;
    const std::uint64_t offset = across * L.BlockRowBytes;
    // Also keeps the subtraction below from wrapping. With 100-byte band rows and 48-byte tile
    // rows, tiles start at 0, 48 and 96, and the third gives only 4 bytes.
    if (offset >= L.BandRowBytes) {
        return;
    }
    // Edge tiles are cut to the image.
    const auto count = static_cast<std::size_t>(std::min(L.BlockRowBytes, L.BandRowBytes - offset));
    for (std::uint32_t r = 0; r < rows; ++r) {
        std::memcpy(&band[static_cast<std::size_t>(r * L.BandRowBytes + offset)],
                    &block[static_cast<std::size_t>(r * L.BlockRowBytes)], count);
    }
}

// Returns either the row itself or row_, which the next call that drops samples overwrites, so the
// result must be used before then. Planar rows come back as they are, so planes gathered together
// do not share row_.
std::span<const std::uint8_t> TTiffLoader::ExtractSamples(std::span<const std::uint8_t> row) {
    const TTiffLayout& L = layout_;
    if (L.Planar || L.PlaneSamples <= L.EngineSamples) {
        return row;
    }
    // Extra samples the engine has no place for (alpha of grey and palette,
    // a fifth sample of RGB or CMYK) are dropped here.
    row_.assign(static_cast<std::size_t>(CeilDiv(std::uint64_t{L.Width} * L.EngineSamples * L.Bits, 8)), 0);
    if (L.Bits < 8) {
        // Keeps the first sample of each pixel. With two 4-bit samples, pixel 3 is read at bit 24
        // and written at bit 12.
        for (std::uint64_t x = 0; x < L.Width; ++x) {
            rowwalk::WriteBits(row_, x * L.Bits, L.Bits, rowwalk::ReadBits(row, x * L.PlaneSamples * L.Bits, L.Bits));
        }
        return row_;
    }
    const std::size_t sampleBytes = L.Bits / 8;
    // With 16-bit samples, 5 stored and 4 wanted, the first 8 of every 10 bytes are kept.
    const std::size_t keep = L.EngineSamples * sampleBytes;
    const std::size_t step = L.PlaneSamples * sampleBytes;
    for (std::size_t x = 0; x < L.Width; ++x) {
        std::memcpy(&row_[x * keep], &row[x * step], keep);
    }
    return row_;
}

void TTiffLoader::SettleZeroRows() {
    // Pixels convert one by one, so a few of them tell for the whole row.
    const TTiffLayout& L = layout_;
    const std::uint32_t width = std::min<std::uint32_t>(L.Width, 64);
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(CeilDiv(std::uint64_t{width} * L.EngineSamples * L.Bits, 8)));
    std::array<std::span<const std::uint8_t>, 4> sources{};
    sources.fill(zeros);
    // Starts out as zeros, so padding at the end of the row cannot upset the test below.
    std::vector<std::uint8_t> converted(DibStride(width, reader_.PixelFormat()));
    reader_.PixelConverter().TranslateRow(std::span(sources.data(), L.UsedPlanes), converted, width);
    if (IsAllZero(converted)) {
        skipZeroRows_ = true;
        return;
    }
    // Zeros that convert to something else (inks to white) can be the blank
    // only where no row is left out of the blocks the file lists: those
    // rows stay 0. Pixels narrower than a byte keep converting.
    const unsigned bits = BitsPerPixel(reader_.PixelFormat());
    TBand unlisted;
    // The index is that of the first band with no listed block, where the loop in ReadBands stops
    // too: 10 offsets at 4 across leave bands 0 to 2 listed and ask for band 3. If that band lies
    // within the image, its rows must stay 0, so no fill is done.
    skipZeroRows_ = bits >= 8 && !BandAt(CeilDiv(offsets_.size(), L.BlocksAcross), unlisted);
    if (skipZeroRows_) {
        // Every pixel of the sample row is alike, so the bytes of the first one are pattern
        // enough.
        reader_.FillBlankRows(std::span(converted).first(bits / 8));
    }
}

// Converts the rows of one band into the picture and reports progress. A caller may pass knownZero
// only when skipZeroRows_ holds, since the rows are then left as they are without a look at the
// data.
void TTiffLoader::TranslateBandRows(const TBand& band, std::array<std::vector<std::uint8_t>, 4>& planes,
                                    bool knownZero) {
    const TTiffLayout& L = layout_;
    TImageProperties& info = reader_.ImageInfo;
    std::array<std::span<const std::uint8_t>, 4> sources{};
    const auto rowBytes = static_cast<std::size_t>(L.BandRowBytes);
    const auto zero = [](std::span<const std::uint8_t> samples) { return IsAllZero(samples); };
    for (std::uint32_t r = 0; r < band.Rows; ++r) {
        const auto y = static_cast<std::uint32_t>(band.FirstRow + r);
        // Rows of zeros (where the data ran out) stay the blank they already
        // are: a huge picture with little data is not converted row by row.
        if (!knownZero) {
            for (std::uint32_t p = 0; p < L.UsedPlanes; ++p) {
                const std::span<std::uint8_t> row = std::span<std::uint8_t>(planes[p]).subspan(r * rowBytes, rowBytes);
                if (L.SwapWords) {
                    // Swaps in place, so a band with data may be converted only once after each
                    // fill. It comes before ExtractSamples, which may copy from the row.
                    ReverseWordBytes(row, row.size() / 2);
                }
                sources[p] = ExtractSamples(row);
            }
            const std::span<const std::span<const std::uint8_t>> planes(sources.data(), L.UsedPlanes);
            // A row is skipped only if all its planes are zero; a single plane with data changes
            // the colour.
            if (!skipZeroRows_ || !std::ranges::all_of(planes, zero)) {
                reader_.PixelConverter().TranslateRow(planes, reader_.RowTarget(y), L.Width);
            }
        }
        // Skipped rows count too, so progress runs on to the full height.
        info.RowCounter = y + 1;
        reader_.RowProgress(info.RowCounter, L.Height);
    }
}

}  // namespace velmora
