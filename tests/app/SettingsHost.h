#pragma once
// A pipeline host with fixed settings that shows nothing: a test sets the
// fields it needs, and may override where the copy goes.

#include <string>

#include "app/Pipeline.h"

namespace velmora::test {

class TSettingsHost : public TPipelineHost {
public:
    TSettingsHost() = default;
    TSettingsHost(std::string size, bool wide) : Size(std::move(size)), Wide(wide) {}

    std::string SizeText() const override { return Size; }
    bool WidthMode() const override { return Wide; }
    int JpegQuality() const override { return Quality; }
    bool NoEnlarge() const override { return KeepSmallSize; }
    void SetStatusText(const std::string&) override {}
    void RepaintStatus() override {}
    void SetCursor(TCursorKind) override {}

    std::string Size = "450";
    bool Wide = true;
    int Quality = 90;
    bool KeepSmallSize = false;  // --no-enlarge
};

}  // namespace velmora::test
