#pragma once
// Loads a reader's bytes twice, into its whole surface and through a row
// sink that takes every picture, so a test can hold the streamed rows (and
// the blank of the rows never written) to the whole surface, byte for byte.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "formats/ReaderBase.h"
#include "platform/RowSink.h"
#include "platform/Stream.h"

namespace velmora::test {

// Builds the full picture out of the rows handed over and the blank,
// counting how often each row was filled.
class TRowRecorder final : public TRowSink {
public:
    bool BeginRows(std::uint32_t width, std::uint32_t height) override {
        Begun = true;
        width_ = width;
        Picture = {};
        Given.assign(height, 0);
        return true;
    }
    void TakeRows(const TDib& band, std::uint32_t bandRow, std::uint32_t firstRow, std::uint32_t count) override {
        Prepare(band);
        for (std::uint32_t i = 0; i < count; ++i) {
            Copy(band, bandRow + i, firstRow + i);
            ++Given.at(firstRow + i);
        }
    }
    void EndRows(const TDib& blank) override {
        Ended = true;
        Prepare(blank);
        for (std::uint32_t y = 0; y < Given.size(); ++y) {
            if (Given[y] == 0) {
                Copy(blank, 0, y);
                ++Given[y];
            }
        }
    }

    bool Begun = false;
    bool Ended = false;
    std::vector<int> Given;  // per row: how often it was filled, by a band or the blank
    TDib Picture;

private:
    // The format and palette are those of the last band: the whole surface
    // holds its final palette too.
    void Prepare(const TDib& band) {
        if (band.Width != width_) {
            throw std::logic_error("a band of another width than the picture's");
        }
        if (Picture.Empty() || Picture.Format != band.Format) {
            Picture = TDib::Create(width_, static_cast<std::uint32_t>(Given.size()), band.Format);
        }
        Picture.Palette = band.Palette;
    }
    void Copy(const TDib& band, std::uint32_t from, std::uint32_t to) {
        std::memcpy(Picture.Row(to), band.Row(from), Picture.LineBytes());
    }

    std::uint32_t width_ = 0;
};

struct TBothWays {
    TDib Whole;
    TDib Streamed;  // empty when the reader kept its whole surface
};

// Each load may raise: a file that fails one way must fail the other too.
template <typename Reader>
TBothWays LoadBothWays(const std::vector<std::uint8_t>& file) {
    TBothWays both;
    {
        Reader reader;
        TMemoryStream stream(file);
        reader.LoadFromStream(stream);
        both.Whole = reader.Dib();
    }
    Reader reader;
    TRowRecorder recorder;
    reader.SetRowSink(&recorder);
    TMemoryStream stream(file);
    reader.LoadFromStream(stream);
    if (reader.RowsStreamed()) {
        reader.EndRowStream();
        both.Streamed = std::move(recorder.Picture);
    }
    return both;
}

using velmora::SamePicture;

}  // namespace velmora::test
