#pragma once
// How the size the user asks for becomes the copy's size: one side given
// (width, height, the longer or the shorter one), a box to fit inside, or a
// percentage. The side not given follows the one rule of ScaledOtherSide in
// every mode, and a percentage truncates both sides alike.

namespace velmora {

enum class TSizeMode { Width, Height, Longest, Shortest, Fit, Percent };

struct TSizeRequest {
    TSizeMode Mode = TSizeMode::Width;
    int N = 450;          // the side's pixels, the box's width, or the percentage
    int BoxHeight = 0;    // Fit only
    bool NoEnlarge = false;
};

struct TCopySize {
    int Width = 0;
    int Height = 0;
    bool Kept = false;  // --no-enlarge left the source at its own size
};

// The copy's size for a source of width x height. Raises as ScaledOtherSide
// does (N = 0 divides by zero).
TCopySize CopySizeFor(const TSizeRequest& request, int width, int height);

}  // namespace velmora
