#pragma once
// The opt-in steps between loading a picture and scaling it: turning camera
// photos upright and flattening transparency onto a colour. Both are off
// unless the user asks, so the default result is the specified one.

#include <optional>
#include <string>

#include "imaging/Flatten.h"
#include "imaging/Picture.h"

namespace velmora {

struct TPrepareOptions {
    bool AutoOrient = false;
    std::optional<TRgbColour> Flatten;  // composite alpha onto this colour
    // Convert the pixels from the source's profile to sRGB, and carry none.
    bool ConvertToSrgb = false;
};

// "#rrggbb" (either case) or one of the names white, black, grey/gray, red,
// green, blue, yellow, cyan, magenta. False for anything else.
bool ParseColour(const std::string& text, TRgbColour& colour);

// The camera orientation (1..8) of a loaded file, 0 when it has none.
// readerName is what the pipeline's LoadImage reported.
int SourceOrientation(const std::string& path, const std::string& readerName, const TPicture& picture);

// Where the loaded graphic keeps its transparency, if anywhere.
TAlphaSource AlphaOf(const TGraphic& graphic);

// Flattens, then turns upright, as the options ask; nothing otherwise.
void PrepareLoadedImage(const std::string& path, const std::string& readerName, TPicture& picture,
                        const TPrepareOptions& options);

}  // namespace velmora
