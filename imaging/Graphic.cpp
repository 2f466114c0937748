/*
 * Supplies the default behaviour that picture classes inherit or override. Assign hands the work
 * to the source's AssignTo, which throws unless overridden, and the file methods open a stream and
 * pass it to the virtual stream methods.
 */
#include "imaging/Graphic.h"

#include <algorithm>

#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace velmora {

const TGraphicClass TGraphic::Class{"TGraphic", nullptr, nullptr, nullptr};

void TGraphic::Assign(const TGraphic& source) {
    if (&source != this) {
        // An AssignTo override must not simply call dest.Assign back, or the two can call each
        // other without end.
        source.AssignTo(*this);
    }
}

void TGraphic::AssignTo(TGraphic& dest) const {
    throw EConvertError(msg::CannotAssign, {ClassType().Name, dest.ClassType().Name});
}

void TGraphic::SaveToStream(TStream&) const {
    throw EInvalidGraphic(msg::CannotAssign, {ClassType().Name, "stream"});
}

void TGraphic::LoadFromFile(const std::string& fileName) {
    TFileStream stream(fileName, TFileMode::fmOpenRead);
    LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& fileName) const {
    TFileStream stream(fileName, TFileMode::fmCreate);
    SaveToStream(stream);
    // Reached only when SaveToStream has not thrown.
    stream.Close();
}

void TGraphic::Progress(TProgressStage stage, std::uint8_t percentDone, bool redrawNow, const TRect& area,
                        const std::string& message) {
    if (OnProgress) {
        OnProgress(*this, stage, percentDone, redrawNow, area, message);
    }
}

void TGraphic::AddLoadWarning(const std::string& text) {
    // Keeps first-seen order: A, B, A is stored as A, B.
    if (std::ranges::find(loadWarnings_, text) == loadWarnings_.end()) {
        loadWarnings_.push_back(text);
    }
}

}  // namespace velmora
