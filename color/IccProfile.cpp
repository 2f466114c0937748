/*
 * Reads, builds and applies ICC profiles through lcms2. Profile bytes are opened in a local
 * context, checked for a usable colour space, and joined with an sRGB or linear sRGB profile in a
 * transform, through which the pixel rows then pass. Failures come back as null handles;
 * inspection turns them into a problem text, building into an empty vector, and the two
 * conversions into an exception carrying the library's reason. The context must outlive the
 * handles made in it, so it is declared before them throughout.
 */
#include "color/IccProfile.h"

// Every call works in its own lcms2 context, whose error handler notes the
// library's reason in that context's user data: no state is shared between
// files converted side by side, and nothing the library says reaches stderr.

#include <lcms2.h>

#include <algorithm>
#include <limits>

#include "platform/Exceptions.h"

namespace velmora {
namespace {

// These deleters free the lcms2 objects on early returns and exceptions alike; unique_ptr doesn't
// call them for null, so a failed creation needs no special care.
struct TContextDeleter {
    void operator()(cmsContext context) const { cmsDeleteContext(context); }
};
struct TProfileDeleter {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
// Profiles and transforms are both plain void pointers in lcms2, so the deleter type is what keeps
// one from being released as the other.
struct TTransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
struct TCurveDeleter {
    void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
struct TMluDeleter {
    void operator()(cmsMLU* mlu) const { cmsMLUfree(mlu); }
};
using TProfileHandle = std::unique_ptr<void, TProfileDeleter>;

// One lcms2 context and the last problem it reported.
class TLcmsContext {
public:
    // The context keeps the address of problem_, so an object of this class must stay where it was
    // built.
    TLcmsContext() : context_(cmsCreateContext(nullptr, &problem_)) {
        // A null context means the global one to lcms2, so setting the handler without this test
        // would change shared state.
        if (context_) {
            cmsSetLogErrorHandlerTHR(context_.get(), &Note);
        }
    }
    cmsContext Get() const { return context_.get(); }
    const std::string& Problem() const { return problem_; }

    // Returns null for empty data, for a size beyond 32 bits, which the cast would cut, and when
    // the context could not be made. No message is noted in these cases, hence the callers' own
    // fallback texts.
    TProfileHandle Open(std::span<const std::uint8_t> profile) const {
        if (!context_ || profile.empty() || profile.size() > std::numeric_limits<cmsUInt32Number>::max()) {
            return TProfileHandle(nullptr);
        }
        return TProfileHandle(cmsOpenProfileFromMemTHR(context_.get(), profile.data(),
                                                       static_cast<cmsUInt32Number>(profile.size())));
    }

private:
    // Keeps the first message and drops later ones, so the text names the initial failure and not
    // its consequences.
    static void Note(cmsContext context, cmsUInt32Number, const char* text) {
        auto* problem = static_cast<std::string*>(cmsGetContextUserData(context));
        if (problem != nullptr && problem->empty() && text != nullptr) {
            *problem = text;
        }
    }

    // Must stay declared before context_: members are destroyed in reverse order, so the string
    // still exists if deleting the context reports something.
    std::string problem_;
    std::unique_ptr<_cmsContext_struct, TContextDeleter> context_;
};

// A description longer than the buffer is cut to 255 characters and a terminator; a result of 0
// means there is none.
std::string DescriptionOf(cmsHPROFILE profile) {
    char text[256] = {};
    const cmsUInt32Number length = cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
    return length > 0 ? std::string(text) : std::string();
}

// The parametric curve (lcms2 type 4 or 1) for an H.273 transfer code.
cmsToneCurve* CurveForTransfer(cmsContext context, int transfer) {
    switch (transfer) {
        case 13: {
            // Order is g, a, b, c, d: from d upwards the curve is (a * x + b)^g, below it c * x.
            // At 0.04045 the linear part gives about 0.00313, and 1 maps to 1.
            const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
            return cmsBuildParametricToneCurve(context, 4, srgb);
        }
        case 1:
        case 6:
        case 14:
        case 15: {
            const cmsFloat64Number bt709[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
            return cmsBuildParametricToneCurve(context, 4, bt709);
        }
        case 4:
        case 5:
        case 8: {
            // Type 1 is a pure power, x^gamma, so code 8 with exponent 1.0 leaves values as they
            // are.
            const cmsFloat64Number gamma[1] = {transfer == 4 ? 2.2 : transfer == 5 ? 2.8 : 1.0};
            return cmsBuildParametricToneCurve(context, 1, gamma);
        }
        // Null makes BuildProfile answer with an empty vector.
        default: return nullptr;
    }
}

[[noreturn]] void RaiseProfileProblem(const std::string& reason) {
    throw EColorConversionError("Colour profile: " + (reason.empty() ? std::string("not usable") : reason));
}

}  // namespace

// Opens the profile, notes its description and colour space, then makes a trial transform to sRGB
// for RGB and grey ones. CMYK, Lab and other spaces are reported without that trial.
TProfileFacts InspectProfile(std::span<const std::uint8_t> profile) {
    TProfileFacts facts;
    const TLcmsContext context;
    const TProfileHandle handle = context.Open(profile);
    if (!handle) {
        facts.Problem = context.Problem().empty() ? "not an ICC profile" : context.Problem();
        return facts;
    }
    facts.Description = DescriptionOf(handle.get());
    switch (cmsGetColorSpace(handle.get())) {
        case cmsSigRgbData: facts.Space = TProfileSpace::Rgb; break;
        case cmsSigGrayData: facts.Space = TProfileSpace::Gray; break;
        case cmsSigCmykData: facts.Space = TProfileSpace::Cmyk; break;
        case cmsSigLabData: facts.Space = TProfileSpace::Lab; break;
        default: facts.Space = TProfileSpace::Other; break;
    }
    // lcms2 reads tags only when they are needed: a profile cut short or
    // with broken tags opens fine and fails here.
    if (facts.Space == TProfileSpace::Rgb || facts.Space == TProfileSpace::Gray) {
        // No pixels go through this transform, so optimising it would be wasted work. Its input
        // format must match the profile's channel count, one for grey and three for RGB.
        const TProfileHandle srgb(cmsCreate_sRGBProfileTHR(context.Get()));
        const std::unique_ptr<void, TTransformDeleter> transform(
            srgb ? cmsCreateTransformTHR(context.Get(), handle.get(),
                                         facts.Space == TProfileSpace::Gray ? TYPE_GRAY_8 : TYPE_RGB_8, srgb.get(),
                                         TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE)
                 : nullptr);
        if (!transform) {
            // The description read earlier stays in place, so an Unreadable result may still carry
            // one.
            facts.Space = TProfileSpace::Unreadable;
            facts.Problem = context.Problem().empty() ? "its tags are damaged" : context.Problem();
        }
    }
    return facts;
}

std::vector<std::uint8_t> BuildProfile(const TSignalledColour& colour) {
    const TLcmsContext context;
    const std::unique_ptr<cmsToneCurve, TCurveDeleter> curve(CurveForTransfer(context.Get(), colour.Transfer));
    if (!curve) {
        return {};
    }
    const cmsCIExyY white{colour.WhiteX, colour.WhiteY, 1.0};
    const cmsCIExyYTRIPLE primaries{{colour.RedX, colour.RedY, 1.0},
                                    {colour.GreenX, colour.GreenY, 1.0},
                                    {colour.BlueX, colour.BlueY, 1.0}};
    // One curve serves all three channels and keeps its single owner, since lcms2 stores copies of
    // it in the profile.
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    const TProfileHandle profile(cmsCreateRGBProfileTHR(context.Get(), &white, &primaries, curves));
    if (!profile) {
        return {};
    }
    if (!colour.Description.empty()) {
        // Replaces the description lcms2 puts into a profile it builds; with an empty Description
        // that one remains.
        const std::unique_ptr<cmsMLU, TMluDeleter> text(cmsMLUalloc(context.Get(), 1));
        if (!text || !cmsMLUsetASCII(text.get(), "en", "US", colour.Description.c_str()) ||
            !cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, text.get())) {
            return {};
        }
    }
    // Saving takes two calls: with a null buffer lcms2 just reports the size needed, and the
    // second call fills the buffer.
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0) {
        return {};
    }
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) {
        return {};
    }
    bytes.resize(size);
    return bytes;
}

// All checks that raise a profile problem, including the creation of the transform, come before
// the pixel format changes. Keep that order, or a bad profile would leave the bitmap altered.
void ConvertToSrgb(TBitmap& bitmap, std::span<const std::uint8_t> profile) {
    const TLcmsContext context;
    const TProfileHandle source = context.Open(profile);
    if (!source) {
        RaiseProfileProblem(context.Problem().empty() ? "not an ICC profile" : context.Problem());
    }
    const cmsColorSpaceSignature space = cmsGetColorSpace(source.get());
    if (space != cmsSigRgbData && space != cmsSigGrayData) {
        RaiseProfileProblem("it describes neither RGB nor grey pixels");
    }
    const bool grey = space == cmsSigGrayData;
    const TProfileHandle srgb(cmsCreate_sRGBProfileTHR(context.Get()));
    // Bitmap rows hold blue first, hence BGR on both sides; a grey profile takes one byte a pixel
    // instead.
    const std::unique_ptr<void, TTransformDeleter> transform(
        srgb ? cmsCreateTransformTHR(context.Get(), source.get(), grey ? TYPE_GRAY_8 : TYPE_BGR_8, srgb.get(),
                                     TYPE_BGR_8, INTENT_PERCEPTUAL, 0)
             : nullptr);
    if (!transform) {
        RaiseProfileProblem(context.Problem());
    }
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    const auto width = static_cast<std::size_t>(bitmap.Width());
    // Grey needs its own input row: writing pixel 0 in place would fill bytes 0 to 2 before the
    // samples of later pixels were read.
    std::vector<std::uint8_t> source8(grey ? width : 0);
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::span<std::uint8_t> row = bitmap.Row(y);
        if (grey) {
            // A grey picture widened to 24 bits has three equal bytes a pixel.
            for (std::size_t x = 0; x < width; ++x) {
                source8[x] = row[3 * x + 1];
            }
            cmsDoTransform(transform.get(), source8.data(), row.data(), static_cast<cmsUInt32Number>(width));
        } else {
            // Input and output pixels have the same size here, so the row can be converted in
            // place.
            cmsDoTransform(transform.get(), row.data(), row.data(), static_cast<cmsUInt32Number>(width));
        }
    }
}

// Context comes first so that Transform, destroyed before it, is released while its context still
// exists.
struct TLinearSrgbToProfile::TState {
    TLcmsContext Context;
    std::unique_ptr<void, TTransformDeleter> Transform;
};

TLinearSrgbToProfile::TLinearSrgbToProfile(std::span<const std::uint8_t> profile, std::size_t channels)
    : state_(std::make_unique<TState>()) {
    const TLcmsContext& context = state_->Context;
    const TProfileHandle target = context.Open(profile);
    if (!target) {
        RaiseProfileProblem(context.Problem().empty() ? "not an ICC profile" : context.Problem());
    }
    if (cmsGetColorSpace(target.get()) != cmsSigRgbData) {
        RaiseProfileProblem("it does not describe RGB pixels");
    }
    // Transfer code 8 gives the linear curve; with the sRGB primaries and D65 white below it
    // describes the incoming samples.
    const std::unique_ptr<cmsToneCurve, TCurveDeleter> linear(CurveForTransfer(context.Get(), 8));
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curves[3] = {linear.get(), linear.get(), linear.get()};
    const TProfileHandle source(linear ? cmsCreateRGBProfileTHR(context.Get(), &white, &primaries, curves) : nullptr);
    // Both sides use the same format, which is what allows Convert to work in place. Any channel
    // count other than 4 is treated as RGB.
    const cmsUInt32Number format = channels == 4 ? TYPE_RGBA_FLT : TYPE_RGB_FLT;
    // Relative colorimetric: the pixels as they were made, not a rendering of them.
    state_->Transform.reset(source ? cmsCreateTransformTHR(context.Get(), source.get(), format, target.get(), format,
                                                           INTENT_RELATIVE_COLORIMETRIC,
                                                           cmsFLAGS_NOCACHE | cmsFLAGS_COPY_ALPHA)
                                   : nullptr);
    // Once made, the transform no longer needs the two profiles, which are closed when the
    // constructor ends.
    if (!state_->Transform) {
        RaiseProfileProblem(context.Problem());
    }
}

// Defined here because TState is complete only in this file, and unique_ptr needs the full type to
// delete it.
TLinearSrgbToProfile::~TLinearSrgbToProfile() = default;

// The count is in pixels, not floats: 100 RGBA pixels span 400 floats.
void TLinearSrgbToProfile::Convert(const float* from, float* to, std::size_t count) const {
    // A row of a picture within the surface limit: far below 2^32 pixels.
    cmsDoTransform(state_->Transform.get(), from, to, static_cast<cmsUInt32Number>(count));
}

}  // namespace velmora
