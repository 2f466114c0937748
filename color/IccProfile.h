#pragma once
// ICC colour profiles through lcms2: what a source's profile describes, a
// profile built from signalled primaries and transfer (HEIF's nclx), and the
// conversion of loaded rows to sRGB.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "imaging/Bitmap.h"

namespace velmora {

enum class TProfileSpace : std::uint8_t { Unreadable, Rgb, Gray, Cmyk, Lab, Other };

struct TProfileFacts {
    TProfileSpace Space = TProfileSpace::Unreadable;
    std::string Description;  // the profile's own description, may be empty
    // Why lcms2 would not open it (Unreadable only).
    std::string Problem;
};

// Never raises: a profile lcms2 cannot open is Unreadable.
TProfileFacts InspectProfile(std::span<const std::uint8_t> profile);

// Chromaticities of red, green, blue and white, and an ITU-T H.273 transfer
// code (1, 6, 14, 15 BT.709; 4 gamma 2.2; 5 gamma 2.8; 8 linear; 13 sRGB).
struct TSignalledColour {
    double RedX = 0, RedY = 0, GreenX = 0, GreenY = 0, BlueX = 0, BlueY = 0, WhiteX = 0, WhiteY = 0;
    int Transfer = 0;
    std::string Description;
};

// An ICC profile (version 4, RGB) describing colour; empty when the transfer
// is not one of the codes above or the chromaticities make no profile.
std::vector<std::uint8_t> BuildProfile(const TSignalledColour& colour);

// Turns the rows of a bitmap described by an RGB or grey profile into sRGB
// with perceptual intent; the bitmap becomes pf24bit (alpha was dealt with
// before). Raises EColorConversionError "Colour profile: REASON" when the
// profile cannot drive the conversion; the bitmap is then untouched.
void ConvertToSrgb(TBitmap& bitmap, std::span<const std::uint8_t> profile);

// Turns float samples of linear sRGB into the values of an RGB profile's
// own pixels: JPEG XL hands over linear sRGB for a picture coded in its XYB
// space whose profile it cannot name. Samples beyond 0..1 (colours outside
// sRGB) keep their colour where the profile reaches it. Convert may be
// called from several threads at once.
class TLinearSrgbToProfile {
public:
    // channels 3 (RGB) or 4 (RGBA, alpha kept). Raises EColorConversionError
    // "Colour profile: REASON" when the profile cannot take the conversion.
    TLinearSrgbToProfile(std::span<const std::uint8_t> profile, std::size_t channels);
    ~TLinearSrgbToProfile();
    TLinearSrgbToProfile(const TLinearSrgbToProfile&) = delete;
    TLinearSrgbToProfile& operator=(const TLinearSrgbToProfile&) = delete;

    // count pixels from from to to (which may be the same).
    void Convert(const float* from, float* to, std::size_t count) const;

private:
    struct TState;
    std::unique_ptr<TState> state_;
};

}  // namespace velmora
