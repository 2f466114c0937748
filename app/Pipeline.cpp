/*
 * Turns one picture file at a time into a scaled copy, with settings read from the host and
 * status, warnings and writes going back through it. Rows are scaled while the reader still
 * produces them, when the plan allows; otherwise the whole picture is loaded, prepared,
 * colour-settled and then scaled. Both routes leave the result in picture_, from which the copy's
 * name, encoding and size facts are taken, so saving must come last. As soon as the copy's size is
 * known, either route may leave by an exception that keeps an existing copy.
 */
#include "app/Pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>

#include "color/IccProfile.h"
#include "formats/FileLoad.h"
#include "formats/ReaderBase.h"
#include "formats/Registry.h"
#include "imaging/JpegImage.h"
#include "imaging/Resampler.h"
#include "imaging/RowScaler.h"
#include "platform/Exceptions.h"
#include "platform/JpegCodec.h"
#include "platform/Metadata.h"
#include "platform/RowSink.h"
#include "platform/SafeFile.h"
#include "platform/Stream.h"
#include "platform/Text.h"

namespace velmora {
namespace {

// Restores the default cursor however the scope is left.
class TCursorGuard {
public:
    explicit TCursorGuard(TPipelineHost& host) : host_(host) { host_.SetCursor(TCursorKind::crHourGlass); }
    ~TCursorGuard() { host_.SetCursor(TCursorKind::crDefault); }
    TCursorGuard(const TCursorGuard&) = delete;
    TCursorGuard& operator=(const TCursorGuard&) = delete;

private:
    TPipelineHost& host_;
};

// Gives copy the access and modification times of source, as touch -r
// does, so photo libraries sort copies by the source's date.
bool CopyModificationTime(const std::string& source, const std::string& copy) {
    struct stat status {};
    if (::stat(source.c_str(), &status) != 0) {
        return false;
    }
    // utimensat takes the access time first and the modification time second.
    const timespec times[2] = {status.st_atim, status.st_mtim};
    return ::utimensat(AT_FDCWD, copy.c_str(), times, 0) == 0;
}

}  // namespace

// Raised from where the copy's size becomes known to leave the file: the
// host keeps the copy it already has.
struct TPipeline::TKeepCopy {
    // Becomes lastOutput_ in ProcessFile, so a skipped file still names its copy.
    std::string Copy;
    // The planned size, carried along so the facts can be filled without opening the copy.
    int Width = 0;
    int Height = 0;
};

// Scales a reader's rows as they are finished, when the pipeline's plan
// allows; the reader keeps its whole surface otherwise.
class TPipeline::TScalingSink final : public TRowSink {
public:
    TScalingSink(const TPipeline& pipeline, const std::string& path, bool mayHaveAlpha, TFileFacts& facts,
                 TSecondThread& second)
        : pipeline_(pipeline), path_(path), mayHaveAlpha_(mayHaveAlpha), facts_(facts), second_(second) {}

    // Answers how far the reader may shrink its rows, with 1 for full rows, and leaves the stored
    // size in reduced_ for BeginRows. For a copy of 450 by 337 from 4000 by 3000, an eighth gives
    // 500 columns, short of 900; a quarter gives 1000 by 750, enough for 900 by 674, so 4 is
    // returned.
    std::uint32_t RowReduction(std::uint32_t width, std::uint32_t height) override {
        reduced_.reset();
        int newWidth = 0;
        int newHeight = 0;
        // The bounds are tested before the casts to int, and the plan is made only when both sides
        // fit.
        if (!pipeline_.host_.Draft() || width > INT32_MAX || height > INT32_MAX ||
            !pipeline_.PlanStreamedScale(static_cast<int>(width), static_cast<int>(height), mayHaveAlpha_, newWidth,
                                         newHeight)) {
            return 1;
        }
        // The smallest picture still twice the copy along both sides, so
        // small reductions stay exact.
        for (const std::uint32_t reduction : {8u, 4u, 2u}) {
            // Compared in 64 bits so the doubling cannot overflow; a successful plan has already
            // made both new sides at least 1.
            if (ReducedJpegSide(width, reduction) >= 2 * static_cast<std::uint64_t>(newWidth) &&
                ReducedJpegSide(height, reduction) >= 2 * static_cast<std::uint64_t>(newHeight)) {
                reduced_ = TFullSize{width, height, reduction};
                return reduction;
            }
        }
        return 1;
    }

    // Returning false leaves the picture to the reader's whole surface. Returning true means
    // scaler_ is set, on which the row calls below rely without testing it.
    bool BeginRows(std::uint32_t width, std::uint32_t height) override {
        // Dropped first, so Accepted speaks for this picture even when a return below refuses it.
        scaler_.reset();
        // Sizes and names come from the picture as stored, also when its
        // rows come reduced.
        const TFullSize full = reduced_.value_or(TFullSize{width, height, 1});
        // Used once: a later picture that asks for no reduction is then measured by its own rows.
        reduced_.reset();
        int newWidth = 0;
        int newHeight = 0;
        if (full.Width > INT32_MAX || full.Height > INT32_MAX) {
            return false;
        }
        // Noted before the plan, because a streamed picture holds only the scaled size by the time
        // LoadScaleSave sees it, and a kept copy leaves from the check below.
        facts_.Width = static_cast<int>(full.Width);
        facts_.Height = static_cast<int>(full.Height);
        if (!pipeline_.PlanStreamedScale(static_cast<int>(full.Width), static_cast<int>(full.Height), mayHaveAlpha_,
                                         newWidth, newHeight)) {
            return false;
        }
        // May throw TKeepCopy out through the reader, before a scaler is built or a row is taken.
        pipeline_.CheckKeptCopy(path_, newWidth, newHeight);
        // A scaled copy too large to hold leaves the picture to the whole
        // surface, which refuses it with the source's own size.
        try {
            // A reader may deliver full rows although a reduction was offered; the scaler is then
            // told 1, not the offered reduction.
            const bool fullRows = width == full.Width && height == full.Height;
            const TReducedSource reduced{static_cast<int>(full.Width), static_cast<int>(full.Height),
                                         fullRows ? 1 : static_cast<int>(full.Reduction)};
            scaler_ = std::make_unique<TRowScaler>(static_cast<int>(width), static_cast<int>(height), newWidth,
                                                   newHeight, ResampleFilter::Lanczos3, 0.0f, &second_, reduced);
        } catch (const EInvalidGraphic&) {
            return false;
        }
        return true;
    }
    void TakeRows(const TDib& band, std::uint32_t bandRow, std::uint32_t firstRow, std::uint32_t count) override {
        scaler_->AddRows(band, bandRow, firstRow, count);
    }
    bool TakeRowsFromTwoThreads() override {
        scaler_->FeedFromTwoThreads();
        return true;
    }
    void EndRows(const TDib& blank) override { scaler_->FillMissingRows(blank); }

    // Whether the last picture's rows came here.
    bool Accepted() const { return scaler_ != nullptr; }
    // Valid only after Accepted has said true.
    TDib Result() { return scaler_->Finish(); }

private:
    // The pipeline is held const, so the facts it fills in and the second thread it lends come in
    // as references of their own. All of them must outlive the sink, which lives only for one
    // load.
    const TPipeline& pipeline_;
    const std::string& path_;
    // When set, flattening keeps the picture off the streamed route.
    bool mayHaveAlpha_;
    TFileFacts& facts_;
    TSecondThread& second_;
    struct TFullSize {
        std::uint32_t Width = 0;
        std::uint32_t Height = 0;
        std::uint32_t Reduction = 1;  // of the rows on their way
    };
    std::optional<TFullSize> reduced_;  // the stored size, while reduced rows are on their way
    std::unique_ptr<TRowScaler> scaler_;
};

// Returns a warning, or an empty string when there is nothing to say. Used both for direct writes
// and for copies an ordered batch held back until their turn.
std::string WriteCopyFile(const std::string& source, const std::string& target, std::span<const std::uint8_t> bytes,
                          bool preserveDate) {
    // The write comes before the date, since writing would renew the modification time again.
    WriteFileReplacing(target, [&](TStream& stream) { stream.WriteBuffer(bytes.data(), bytes.size()); });
    // By now the copy is in place, so a date that cannot be set is worth a warning and does not
    // fail the file.
    if (preserveDate && !CopyModificationTime(source, target)) {
        return "the date of " + source + " could not be given to its copy";
    }
    return {};
}

void TPipelineHost::WriteOutput(const std::string& source, const std::string& target,
                                std::span<const std::uint8_t> jpeg) {
    if (const std::string warning = WriteCopyFile(source, target, jpeg, OutputOptions().PreserveDate);
        !warning.empty()) {
        ShowWarning(warning);
    }
}

// A copy that is missing, not a regular file or cannot be examined counts as not current, as does
// a source that cannot be examined, so the file is then scaled as usual.
bool CopyIsCurrent(const std::string& source, const std::string& copy) {
    struct stat sourceStatus {};
    struct stat copyStatus {};
    if (::stat(copy.c_str(), &copyStatus) != 0 || !S_ISREG(copyStatus.st_mode) ||
        ::stat(source.c_str(), &sourceStatus) != 0) {
        return false;
    }
    const timespec& made = copyStatus.st_mtim;
    const timespec& changed = sourceStatus.st_mtim;
    // Seconds decide unless they are equal, then nanoseconds. Equal times count as current, which
    // a copy given its source's date needs: 100 s 500 ns against the same is current, 100 s 499 ns
    // is not.
    return made.tv_sec != changed.tv_sec ? made.tv_sec > changed.tv_sec : made.tv_nsec >= changed.tv_nsec;
}

// Gives the length of other when side becomes n, cut to a whole number. For 4000 by 3000 at n =
// 450 the quotient is 8.888..., and 3000 divided by it is 337.5, so 337.
int ScaledOtherSide(int side, int other, int n) {
    if (n == 0) {
        throw EZeroDivide(msg::ZeroDivide);
    }
    const long double quotient = static_cast<long double>(side) / static_cast<long double>(n);
    // Where long double is wider than double, narrowing before the cut lets a value a hair below a
    // whole number round up to it instead of losing a pixel.
    const double result = static_cast<double>(static_cast<long double>(other) / quotient);
    const double truncated = std::trunc(result);
    // Tested while still a double, because converting a value int cannot hold is undefined.
    if (!(truncated >= std::numeric_limits<int>::min() && truncated <= std::numeric_limits<int>::max())) {
        throw EInvalidGraphic(msg::InvalidImageSize, {n, static_cast<long long>(truncated)});
    }
    // A thin picture keeps a row or column rather than becoming empty.
    if (n > 0 && truncated < 1) {
        // 4000 by 5 at n = 450 gives 0.5625, cut to 0 and raised to 1 here. A negative n is not
        // raised.
        return 1;
    }
    return static_cast<int>(truncated);
}

// Any index outside 0 to 2, negative ones included, gets the JPEG class's default.
int QualityForIndex(int index) {
    switch (index) {
        case 0: return 100;
        case 1: return 85;
        case 2: return 70;
        default: return TJPEGImage::DefaultQuality;
    }
}

// Without a second thread the starter is empty, but secondThread_ exists either way, so loading
// and scaling pass its address without asking.
TPipeline::TPipeline(TPipelineHost& host, const TFileFormatList* registry, bool secondThread)
    : host_(host), registry_(registry), secondThread_(secondThread ? TThreadStarter(StartThread) : TThreadStarter()) {}

// Works from its arguments alone: no pipeline's picture or facts are touched, and no second thread
// is lent to the load.
bool TPipeline::LoadImage(const TFileFormatList* registry, const std::string& path, TPicture& picture,
                          std::string* readerName, TRowSink* sink) {
    return LoadPictureFile(registry, registry ? registry->ClassForContent(path) : nullptr, path, picture, readerName,
                           sink, nullptr);
}

// index counts from 0 and is shown from 1, so index 0 of 12 reads "1 van 12". Exceptions other
// than TKeepCopy go on to the caller. lastOutput_ changes only for a file scaled or skipped, so it
// says nothing about the current file after another end.
TProcessOutcome TPipeline::ProcessFile(const std::string& path, int index, int count) {
    // Cleared first, since a batch reads the facts of a failed file too and must not get those of
    // the file before.
    facts_ = {};
    host_.SetCursor(TCursorKind::crHourGlass);
    host_.SetStatusText("Busy... (" + std::to_string(index + 1) + " van " + std::to_string(count) + ")");
    host_.RepaintStatus();
    try {
        return LoadScaleSave(path);
    } catch (const TKeepCopy& keep) {
        facts_.CopyWidth = keep.Width;
        facts_.CopyHeight = keep.Height;
        struct stat status {};
        // Zero when the copy's size can no longer be read.
        facts_.CopyBytes = ::stat(keep.Copy.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
        lastOutput_ = keep.Copy;
        host_.SetStatusText(path + " skipped");
        host_.RepaintStatus();
        return TProcessOutcome::Skipped;
    }
}

// The order is fixed: preparation may change the sides, the sides decide the copy's size and name,
// and the name decides whether an existing copy is kept before any scaling is done.
TProcessOutcome TPipeline::LoadScaleSave(const std::string& path) {
    bool loaded = false;
    bool scaled = false;
    std::string readerName;
    try {
        // Looked up once, for the sink and the load alike. It is null without a registry, and the
        // file then counts as one without transparency.
        const TGraphicClass* readerClass = registry_ ? registry_->ClassForContent(path) : nullptr;
        // A JPEG has no transparency for flattening to need.
        TScalingSink sink(*this, path, readerClass != nullptr, facts_, secondThread_);
        loaded = LoadPictureFile(registry_, readerClass, path, picture_, &readerName, &sink, &secondThread_);
        // Rows may have reached the sink although the load did not succeed; their result is then
        // left unused.
        if (loaded && sink.Accepted()) {
            // From here picture_ has the copy's size, and the source's remains only in facts_.
            picture_.Bitmap().AdoptDib(sink.Result());
            scaled = true;
        }
    } catch (...) {
        // TKeepCopy passes through here too when it is thrown from BeginRows.
        host_.SetCursor(TCursorKind::crDefault);
        throw;
    }
    host_.SetCursor(TCursorKind::crDefault);

    if (!loaded) {
        host_.SetStatusText(path + " is not an image file");
        host_.RepaintStatus();
        return TProcessOutcome::NotAnImage;
    }
    if (const TGraphic* graphic = picture_.Graphic()) {
        for (const std::string& warning : graphic->LoadWarnings()) {
            host_.ShowWarning(warning);
        }
    }
    if (scaled) {
        // The scaling step's own busy cursor, for a host that shows it.
        TCursorGuard cursor(host_);
    } else {
        // Taken before preparation, which may swap the sides by turning the picture upright.
        facts_.Width = picture_.Width();
        facts_.Height = picture_.Height();
        PrepareLoadedImage(path, readerName, picture_, host_.PrepareOptions());
    }
    // Before scaling, so a conversion sees the source's pixels; a streamed picture has none to
    // convert, because the conversion rules streaming out.
    SettleColourProfile();
    if (!scaled) {
        // A streamed picture had this check in BeginRows.
        CheckKeptCopyOfPicture(path);
        ScaleLoadedImage();
    }
    SaveAsJpeg(path);
    facts_.CopyWidth = picture_.Width();
    facts_.CopyHeight = picture_.Height();
    host_.RepaintStatus();
    return TProcessOutcome::Scaled;
}

// Without a profile the pixels stay as they are. An unreadable profile or a failed conversion
// costs a warning, and the file is still scaled.
void TPipeline::SettleColourProfile() {
    const TGraphic* graphic = picture_.Graphic();
    if (graphic == nullptr || graphic->ColourProfile().empty()) {
        return;
    }
    const std::vector<std::uint8_t>& profile = graphic->ColourProfile();
    const TProfileFacts facts = InspectProfile(profile);
    if (facts.Space == TProfileSpace::Unreadable) {
        host_.ShowWarning("colour profile ignored: " + facts.Problem);
        return;
    }
    // Streaming is off with the conversion, so the whole picture is here.
    TBitmap& bitmap = picture_.Bitmap();
    if (host_.PrepareOptions().ConvertToSrgb && !bitmap.Empty()) {
        try {
            ConvertToSrgb(bitmap, profile);
        } catch (const EColorConversionError& e) {
            host_.ShowWarning(std::string("colour profile ignored: ") + e.what());
        }
    }
}

// An empty result means the copy carries no profile. With ConvertToSrgb set none is handed on, as
// the old one does not describe converted pixels.
std::vector<std::uint8_t> TPipeline::ProfileForCopy() const {
    const TGraphic* graphic = picture_.Graphic();
    if (graphic == nullptr || graphic->ColourProfile().empty() || host_.PrepareOptions().ConvertToSrgb) {
        return {};
    }
    // Grey, CMYK and Lab profiles describe something else than the copy's RGB.
    return InspectProfile(graphic->ColourProfile()).Space == TProfileSpace::Rgb ? graphic->ColourProfile()
                                                                               : std::vector<std::uint8_t>{};
}

// The whole-picture counterpart of the check in BeginRows. The kept flag plays no part: an
// existing copy is also looked for when the picture stays at its own size.
void TPipeline::CheckKeptCopyOfPicture(const std::string& path) {
    const TBitmap& bitmap = picture_.Bitmap();
    if (bitmap.Empty()) {
        return;
    }
    int newWidth = 0;
    int newHeight = 0;
    bool kept = false;
    try {
        PlanCopySize(bitmap.Width(), bitmap.Height(), newWidth, newHeight, kept);
    } catch (const Exception&) {
        return;  // raised again, at its usual place, by ScaleLoadedImage
    }
    CheckKeptCopy(path, newWidth, newHeight);
}

void TPipeline::CheckKeptCopy(const std::string& sourcePath, int width, int height) const {
    // Must give the same name SaveAsJpeg later builds for this size. When the name template
    // includes the size, a copy made at another size has another name and is not found here.
    std::string copy = CopyPath(sourcePath, width, height);
    if (host_.KeepExistingCopy(sourcePath, copy)) {
        throw TKeepCopy{std::move(copy), width, height};
    }
}

// Size settings arrive as text, and one that is no number throws. The results are assigned only at
// the end, so a throw leaves the caller's variables untouched.
void TPipeline::PlanCopySize(int width, int height, int& newWidth, int& newHeight, bool& kept) const {
    TSizeRequest request;
    request.Mode = host_.SizeMode();
    request.N = StrToInt(host_.SizeText());
    // The box height is read only in this mode, so whatever its text holds cannot fail the others.
    if (request.Mode == TSizeMode::Fit) {
        request.BoxHeight = StrToInt(host_.BoxHeightText());
    }
    request.NoEnlarge = host_.NoEnlarge();
    const TCopySize size = CopySizeFor(request, width, height);
    newWidth = size.Width;
    newHeight = size.Height;
    kept = size.Kept;
}

// False sends the picture by the whole-surface route and is not an error in itself.
bool TPipeline::PlanStreamedScale(int width, int height, bool mayHaveAlpha, int& newWidth, int& newHeight) const {
    // Turning upright, flattening and colour conversion work on the whole picture.
    const TPrepareOptions options = host_.PrepareOptions();
    if (options.AutoOrient || (options.Flatten && mayHaveAlpha) || options.ConvertToSrgb) {
        return false;
    }
    bool kept = false;
    try {
        PlanCopySize(width, height, newWidth, newHeight, kept);
    } catch (const Exception&) {
        return false;  // raised again, at its usual place, by ScaleLoadedImage
    }
    // A copy kept at its own size is not scaled at all.
    return !kept && width >= 1 && height >= 1 && newWidth >= 1 && newHeight >= 1;
}

// Leaves the bitmap in place at the copy's size. An empty one is left alone and is refused in
// SaveAsJpeg, where it encodes to nothing.
void TPipeline::ScaleLoadedImage() {
    TBitmap& bitmap = picture_.Bitmap();
    if (bitmap.Empty()) {
        return;
    }
    TCursorGuard cursor(host_);
    // ScaleBitmap widens the rows as it reads them; a picture whose size
    // setting fails is widened here, as it always was before the sizes.
    int newWidth = 0;
    int newHeight = 0;
    try {
        bool kept = false;
        PlanCopySize(bitmap.Width(), bitmap.Height(), newWidth, newHeight, kept);
        // The picture stays at its own size, but still has to be widened because ScaleBitmap will
        // not run.
        if (kept) {
            bitmap.SetPixelFormat(TPixelFormat::pf24bit);
            return;
        }
    } catch (...) {
        bitmap.SetPixelFormat(TPixelFormat::pf24bit);
        throw;
    }
    ScaleBitmap(newWidth, newHeight, ResampleFilter::Lanczos3, 0.0f, bitmap, &secondThread_);
}

// Writes whichever format the output options ask for. The name comes from the picture's present
// size, so scaling must be finished.
void TPipeline::SaveAsJpeg(const std::string& sourcePath) {
    const TOutputOptions output = host_.OutputOptions();
    const std::string target = CopyPath(sourcePath, picture_.Width(), picture_.Height());
    // A name template may name the source itself; it is never overwritten.
    if (std::error_code error; std::filesystem::equivalent(sourcePath, target, error)) {
        // Compared as files rather than as text, so another spelling of the path or a link to the
        // source is caught. A target that does not exist yet only sets error and compares as
        // different.
        throw EFCreateError("The copy " + target + " would replace its source");
    }
    // Encoded first, so a host that orders the writes holds no encoder.
    TMemoryStream encoded;
    std::vector<std::uint8_t> other;
    // Views either encoded or other, which are declared out here so they live until the write
    // below is done.
    std::span<const std::uint8_t> bytes;
    // The plain encoder serves only when none of these options is set; one of them is enough to go
    // through EncodeAsAsked.
    if (output.Format == TOutputFormat::Jpeg && !output.Progressive && output.MaxBytes == 0 && !output.KeepMetadata) {
        TJPEGImage jpeg;
        if (picture_.Graphic() != nullptr) {
            jpeg.Assign(*picture_.Graphic());
        }
        jpeg.SetCompressionQuality(host_.JpegQuality());
        jpeg.SetColourProfile(ProfileForCopy());
        jpeg.SaveToStream(encoded);
        bytes = encoded.Bytes();
    } else {
        other = EncodeAsAsked(sourcePath, output);
        bytes = other;
    }
    // An empty picture encodes to nothing: no file is better than an empty one called scaled.
    if (bytes.empty()) {
        throw EInvalidGraphic(msg::InvalidImageSize, {picture_.Width(), picture_.Height()});
    }
    // A host may write at once, throw to end the batch, or hold the bytes back until the file's
    // turn. What follows therefore counts as provisional for a batch, which clears the size and
    // drops the "scaled" line if the late write fails.
    host_.WriteOutput(sourcePath, target, bytes);
    facts_.CopyBytes = bytes.size();
    lastOutput_ = target;
    host_.SetStatusText(sourcePath + " scaled");
}

// Returns no bytes for an empty picture, which SaveAsJpeg turns into an error.
std::vector<std::uint8_t> TPipeline::EncodeAsAsked(const std::string& sourcePath, const TOutputOptions& output) {
    TBitmap& bitmap = picture_.Bitmap();
    if (bitmap.Empty()) {
        return {};
    }
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    std::optional<TPhotoMetadata> metadata;
    if (output.KeepMetadata) {
        std::string problem;
        const TGraphic* graphic = picture_.Graphic();
        const TEmbeddedMetadata* embedded =
            graphic != nullptr && graphic->EmbeddedMetadata() ? &*graphic->EmbeddedMetadata() : nullptr;
        // Blocks the reader already took out of the file are preferred; otherwise the source file
        // is read for them.
        metadata = embedded != nullptr ? TPhotoMetadata::FromBlocks(embedded->Exif, embedded->Xmp, problem)
                                       : TPhotoMetadata::ReadFrom(sourcePath, problem);
        if (!problem.empty()) {
            host_.ShowWarning(problem);
        }
        // True when the pixels were turned here or came upright from the reader, so that the
        // edited metadata does not have them turned again.
        const bool upright = host_.PrepareOptions().AutoOrient || (embedded != nullptr && embedded->PixelsUpright);
        // Given the copy's size, since the bitmap is scaled by now.
        if (!metadata->Edit({output.KeepLocation, upright, static_cast<std::uint32_t>(bitmap.Width()),
                             static_cast<std::uint32_t>(bitmap.Height())})) {
            host_.ShowWarning("its metadata could not be edited for the copy, so none was copied");
        }
        // Nothing left after editing is treated as no metadata at all, so the encoder gets a null
        // pointer.
        if (metadata->Empty()) {
            metadata.reset();
        }
    }
    const TPhotoMetadata* kept = metadata ? &*metadata : nullptr;
    TEncodedCopy copy;
    try {
        copy = EncodeCopy(bitmap.Dib(), output, host_.JpegQuality(), kept, ProfileForCopy());
    } catch (const EColorConversionError& e) {
        host_.ShowWarning(std::string("colour profile ignored: ") + e.what());
        // Tried again without the profile, so a bad one costs its colours' description and not the
        // copy. A failure of this second try goes on to the caller.
        copy = EncodeCopy(bitmap.Dib(), output, host_.JpegQuality(), kept);
    }
    // The copy is still returned and written; the warning only says that it missed the limit.
    if (copy.OverBudget) {
        host_.ShowWarning("even at quality " + std::to_string(copy.Quality) + " its copy has " +
                          std::to_string(copy.Bytes.size()) + " bytes, more than the " +
                          std::to_string(output.MaxBytes) + " asked for");
    }
    // A member is not moved from implicitly on return, so without the move the bytes would be
    // copied.
    return std::move(copy.Bytes);
}

// For "a/photo.png" the stem is "photo" and the folder "a/", unless an output folder is set: "out"
// gives "out/". The quality put in the name is the setting, not one the encoder settles on to meet
// a byte limit.
std::string TPipeline::CopyPath(const std::string& sourcePath, int width, int height) const {
    const TOutputOptions output = host_.OutputOptions();
    const std::string withoutExtension = sourcePath.substr(0, sourcePath.size() - ExtractFileExt(sourcePath).size());
    const std::string stem = ExtractFileName(withoutExtension);
    std::string folder = withoutExtension.substr(0, withoutExtension.size() - stem.size());
    if (const std::string chosen = host_.OutputFolder(); !chosen.empty()) {
        folder = chosen.back() == '/' ? chosen : chosen + "/";
    }
    return folder + ExpandNameTemplate(output.NameTemplate, stem, width, height, host_.JpegQuality(), output.Format) +
           std::string(FormatExtension(output.Format));
}

// Lists lower-case extensions in registry order, then adds the three built-in ones not yet there.
// Without a registry the result is exactly jpg, jpeg and bmp.
std::vector<std::string> ReadableExtensions(const TFileFormatList* registry) {
    std::vector<std::string> extensions;
    if (registry != nullptr) {
        for (const auto& entry : registry->ExtensionEntries()) {
            const TGraphicClass& cls = *entry->ClassEntry->ClassRef;
            // An entry counts only if its class can both recognise a stream and be created.
            if (cls.InheritsFrom(TVuvaradEzGraphic::Class) && cls.AcceptsStream != nullptr && cls.Create != nullptr) {
                extensions.push_back(AsciiLower(entry->ExtensionName));
            }
        }
    }
    for (const char* fallback : {"jpg", "jpeg", "bmp"}) {
        if (std::find(extensions.begin(), extensions.end(), fallback) == extensions.end()) {
            extensions.emplace_back(fallback);
        }
    }
    return extensions;
}

// "a/photo.jpg" with "-450" gives "a/photo-450.jpg"; without an extension the text simply goes at
// the end.
std::string AppendToBaseName(const std::string& path, const std::string& text) {
    const std::string extension = ExtractFileExt(path);
    const std::string stem = path.substr(0, path.size() - extension.size());
    return stem + text + extension;
}

// The new extension must bring its own dot: "photo.png" with ".jpg" gives "photo.jpg". A path
// without an extension just gains one.
std::string ReplaceExtension(const std::string& path, const std::string& extension) {
    const std::string current = ExtractFileExt(path);
    return path.substr(0, path.size() - current.size()) + extension;
}

}  // namespace velmora
