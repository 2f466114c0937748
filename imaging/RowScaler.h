#pragma once
// Resampling a picture that arrives in bands of rows.

#include <cstdint>
#include <memory>

#include "imaging/ResampleKernels.h"
#include "platform/Dib.h"

namespace velmora {

class TSecondThread;

// Rows that come reduced: each source pixel stands for a Reduction x
// Reduction block of a FullWidth x FullHeight picture, centred on the
// block. The copy is planned on the full picture, so it shows the same
// places as the copy of the full rows would.
struct TReducedSource {
    int FullWidth = 0;
    int FullHeight = 0;
    int Reduction = 1;
};

// Scales a picture that arrives in bands of rows, in any order, so that it
// never has to exist as a whole: the same passes and results as
// ScaleBitmap. Every side must be at least 1 pixel; an empty one raises
// EInvalidGraphic. What it allocates (the target-wide intermediate of every
// source row, and the target) is held to the surface limits. Bands and
// passes go to second when it is free (to a thread of its own when none is
// given) where the work pays for it.
class TRowScaler {
public:
    TRowScaler(int sourceWidth, int sourceHeight, int newWidth, int newHeight, ResampleFilter filter, float radius,
               TSecondThread* second = nullptr, const TReducedSource& reduced = {});
    ~TRowScaler();
    TRowScaler(const TRowScaler&) = delete;
    TRowScaler& operator=(const TRowScaler&) = delete;

    // Rows bandRow .. bandRow + count - 1 of band (any pixel format, the
    // source's width) are source rows firstRow onwards, each given once.
    void AddRows(const TDib& band, std::uint32_t bandRow, std::uint32_t firstRow, std::uint32_t count);
    // From now on AddRows is called from two threads at once, each with rows
    // of its own: each caller then runs the pass of its rows itself, and the
    // second thread gets no bands (both cores are the callers' already).
    void FeedFromTwoThreads();
    // Every source row not added yet is row 0 of blank: its horizontal pass
    // is made once and copied, so a picture that is mostly blank costs
    // little more than its written rows.
    void FillMissingRows(const TDib& blank);
    // The scaled picture (pf24bit), once every source row is there.
    TDib Finish();

private:
    struct TState;
    static void MarkAdded(TState& s, std::uint32_t firstRow, std::uint32_t count);
    std::unique_ptr<TState> state_;
};

}  // namespace velmora
