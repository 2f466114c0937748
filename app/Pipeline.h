#pragma once
// Turns one image file into a scaled JPEG copy written beside it.
//
// The pipeline reads the user's settings, shows its status and switches the
// cursor through TPipelineHost, which the window and the command-line tool
// each implement.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/CopyOutput.h"
#include "app/CopySize.h"
#include "app/PrepareImage.h"
#include "imaging/Picture.h"
#include "platform/SecondThread.h"

namespace velmora {

class TFileFormatList;
class TRowSink;

enum class TCursorKind { crDefault, crHourGlass };

class TPipelineHost {
public:
    virtual ~TPipelineHost() = default;

    // The size text as typed (the edit box).
    virtual std::string SizeText() const = 0;
    // True in width mode ("Wide"), false in height mode ("Height").
    virtual bool WidthMode() const = 0;
    // The JPEG quality to save with (1..100); the window answers
    // QualityForIndex of its selected quality entry.
    virtual int JpegQuality() const = 0;
    // Sets the text of the status panel.
    virtual void SetStatusText(const std::string& text) = 0;
    // Repaints the status bar at once, so the text shows while work goes on.
    virtual void RepaintStatus() = 0;
    virtual void SetCursor(TCursorKind cursor) = 0;
    // Tells the user what a successful load found wrong with the file (the
    // graphic's LoadWarnings), once per text and file.
    virtual void ShowWarning(const std::string& /*text*/) {}

    // Leaves a source no larger than the size along the chosen side at its
    // own size instead of enlarging it.
    virtual bool NoEnlarge() const { return false; }
    // Lets a reader that can make its rows at a fraction of the size (JPEG)
    // do so where that still leaves twice the copy's size: much faster, no
    // longer the exact bytes of the full decode.
    virtual bool Draft() const { return false; }
    // Which side the size text names, or a box or a percentage; WidthMode
    // answers for the two the window has always had.
    virtual TSizeMode SizeMode() const { return WidthMode() ? TSizeMode::Width : TSizeMode::Height; }
    // The box's height in TSizeMode::Fit (the size text is its width).
    virtual std::string BoxHeightText() const { return {}; }
    // The folder the copies go to; empty for the source's own folder.
    virtual std::string OutputFolder() const { return {}; }
    // Writes the encoded copy of source, never half-written (and dated as
    // the source, when the output options ask). A host that runs files side
    // by side may hold the write until the files before it are done.
    virtual void WriteOutput(const std::string& source, const std::string& target,
                             std::span<const std::uint8_t> jpeg);
    // The copy's format, name and encoding opt-ins; the baseline JPEG
    // "stem WxH.jpg" without metadata unless the host offers more.
    virtual TOutputOptions OutputOptions() const { return {}; }
    // The opt-ins between loading and scaling (camera orientation,
    // flattening); none unless the host offers them.
    virtual TPrepareOptions PrepareOptions() const { return {}; }
    // True leaves source alone when its copy would be copy: asked as soon
    // as the copy's size is known, before the rows are decoded where the
    // rows go straight to the scaler.
    virtual bool KeepExistingCopy(const std::string& /*source*/, const std::string& /*copy*/) const {
        return false;
    }
};

// Writes target as WriteOutput does; a date that could not be given to
// the copy is no failure, only the warning returned (empty otherwise).
std::string WriteCopyFile(const std::string& source, const std::string& target, std::span<const std::uint8_t> bytes,
                          bool preserveDate);

// True when copy is a regular file not older than source.
bool CopyIsCurrent(const std::string& source, const std::string& copy);

// The JPEG quality of a quality entry: -1 (none selected) 90, 0 "Excellent"
// 100, 1 "Good" 85, 2 "Average" 70.
int QualityForIndex(int index);

// The side the user did not name: trunc(other / (side / n)), both divisions
// in 80-bit extended precision, the quotient rounded to double and then
// truncated (4000 x 3000 at width 450 gives 337), and at least 1 for a
// positive n. n = 0 raises "Floating point division by zero"; a result
// beyond the integer range raises.
int ScaledOtherSide(int side, int other, int n);

enum class TProcessOutcome { Scaled, NotAnImage, Skipped };

// What the last file turned out to be; 0 where it is not known.
struct TFileFacts {
    int Width = 0;  // the source as stored
    int Height = 0;
    int CopyWidth = 0;
    int CopyHeight = 0;
    std::uint64_t CopyBytes = 0;
};

class TPipeline {
public:
    // registry may be null: then no reader is asked and only the extension
    // fallbacks apply.
    // secondThread false keeps each file on the calling thread, for hosts
    // that already run as many files at once as there are cores.
    TPipeline(TPipelineHost& host, const TFileFormatList* registry, bool secondThread = true);

    // Loads, scales and saves one file of a batch (index is zero-based).
    // Raises on failure; a file that is not an image, or whose copy the
    // host keeps, only sets the status.
    TProcessOutcome ProcessFile(const std::string& path, int index, int count);
    void ScaleLoadedImage();
    void SaveAsJpeg(const std::string& sourcePath);

    TPicture& WorkingPicture() { return picture_; }
    // The file the last SaveAsJpeg wrote (or the copy kept by a skip).
    const std::string& LastOutputName() const { return lastOutput_; }
    const TFileFacts& LastFacts() const { return facts_; }

    // Loads path into picture as ProcessFile does: content first, then the
    // ".jpg"/".jpeg" and ".bmp" fallbacks. Returns false for a file that is
    // not an image (nothing recognised, or a reader that produced no image);
    // the picture is then unchanged. readerName receives the class used.
    // With a sink, a reader that can hands its rows over as it finishes them
    // and ends them, when the sink accepts them; the picture then holds no
    // pixels.
    static bool LoadImage(const TFileFormatList* registry, const std::string& path, TPicture& picture,
                          std::string* readerName = nullptr, TRowSink* sink = nullptr);

private:
    // The target size of a source of width x height when it can be scaled
    // while its rows arrive: a size the ordinary way would fail on or treat
    // specially, and the opt-ins that need the whole picture, answer false.
    bool PlanStreamedScale(int width, int height, bool mayHaveAlpha, int& newWidth, int& newHeight) const;
    // The copy's size for a source of width x height, as the size setting
    // gives it; kept is true for a source --no-enlarge leaves at its size.
    // Raises as the size setting does.
    void PlanCopySize(int width, int height, int& newWidth, int& newHeight, bool& kept) const;
    // Where the copy of sourcePath at width x height goes.
    std::string CopyPath(const std::string& sourcePath, int width, int height) const;
    // The scaled picture in the format and with the opt-ins of output.
    std::vector<std::uint8_t> EncodeAsAsked(const std::string& sourcePath, const TOutputOptions& output);
    // Raise TKeepCopy when the host keeps the copy of a source scaled to
    // width x height, or of the loaded picture as it is about to be scaled.
    void CheckKeptCopy(const std::string& sourcePath, int width, int height) const;
    void CheckKeptCopyOfPicture(const std::string& path);
    // ProcessFile past its status line.
    TProcessOutcome LoadScaleSave(const std::string& path);
    // Applies the loaded picture's colour profile to its pixels when the
    // host asks for sRGB; a profile that cannot serve is left out with a
    // warning either way.
    void SettleColourProfile();
    // The profile the copy carries: the source's, when it describes RGB and
    // the pixels were not converted.
    std::vector<std::uint8_t> ProfileForCopy() const;

    class TScalingSink;
    struct TKeepCopy;

    TPipelineHost& host_;
    const TFileFormatList* registry_;
    // One extra thread for the reader and the scaler of each file, kept for
    // the next file; declared before the picture, whose reader may use it.
    TSecondThread secondThread_;
    TPicture picture_;
    std::string lastOutput_;
    TFileFacts facts_;
};

// The extensions (lower case, without dot) of the files the pipeline can
// read: those of the registered readers that test content, and the
// fallbacks taken by extension.
std::vector<std::string> ReadableExtensions(const TFileFormatList* registry);

// directory + stem + text + extension of path.
std::string AppendToBaseName(const std::string& path, const std::string& text);
// directory + stem + extension.
std::string ReplaceExtension(const std::string& path, const std::string& extension);

}  // namespace velmora
