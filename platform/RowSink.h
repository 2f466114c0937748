#pragma once
// Where a reader can send the rows of its picture as they are finished,
// instead of holding them all in one full-size surface: the resampler's
// horizontal pass, or a file being written.

#include <cstdint>

#include "platform/Dib.h"

namespace velmora {

class TRowSink {
public:
    virtual ~TRowSink() = default;

    // The picture's size, once the reader knows it. False asks the reader to
    // keep its whole surface (the caller then works on that as before).
    virtual bool BeginRows(std::uint32_t width, std::uint32_t height) = 0;
    // Asked first by a reader that can make the rows of a width x height
    // picture at 1/2, 1/4 or 1/8 of its size: the reduction wanted (1, the
    // full size, unless the sink says otherwise). BeginRows then gets the
    // reduced size, ceil(width / r) x ceil(height / r), each pixel standing
    // for the r x r block of the picture it lies on; or the full size, from
    // a reader that cannot make such rows after all.
    virtual std::uint32_t RowReduction(std::uint32_t /*width*/, std::uint32_t /*height*/) { return 1; }
    // Rows bandRow .. bandRow + count - 1 of band are the picture's rows
    // firstRow onwards. Rows come in any order, each exactly once; band has
    // the picture's pixel format and palette and is reused afterwards.
    virtual void TakeRows(const TDib& band, std::uint32_t bandRow, std::uint32_t firstRow,
                          std::uint32_t count) = 0;
    // Asked by a reader about to call TakeRows from two threads at once, each
    // with rows of its own. True if the sink can take that (until EndRows);
    // if not, the reader makes its calls one at a time.
    virtual bool TakeRowsFromTwoThreads() { return false; }
    // The reader is done: every row not taken is row 0 of blank, which is
    // what a full-size surface would have held there.
    virtual void EndRows(const TDib& blank) = 0;
};

}  // namespace velmora
