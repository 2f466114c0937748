#pragma once
// Portable Network Graphics: IHDR, PLTE, IDAT and IEND, with gAMA, bKGD and
// tRNS; every other ancillary chunk is skipped unread.

#include <cstdint>
#include <vector>

#include "formats/ReaderBase.h"
#include "platform/SecondThread.h"

namespace velmora {

class TPNGGraphic : public TVuvaradEzGraphic {
public:
    static const TGraphicClass Class;
    // clNone: no transparent colour.
    static constexpr std::uint32_t NoColor = 0x1FFFFFFF;

    static bool AcceptsStream(TStream& stream);
    const TGraphicClass& ClassType() const override { return Class; }
    // Reads the header of the image at the stream's position; the index is
    // ignored (a PNG file holds one image).
    bool ProbeProperties(TStream& stream, std::uint32_t imageIndex) override;
    void LoadFromStream(TStream& stream) override;

    // The surface has no transparency of its own, so the colour a tRNS chunk
    // names for grey and RGB images is kept here (0x00BBGGRR, or NoColor).
    std::uint32_t TransparentColor() const { return transparentColor_; }
    bool Transparent() const { return transparentColor_ != NoColor; }
    // Palette pictures with tRNS: the alpha of each surface index (empty
    // without tRNS; indexes beyond it are opaque).
    const std::vector<std::uint8_t>& IndexAlpha() const { return indexAlpha_; }
    // Grey+alpha pictures: the alpha of every pixel, rows top-down (empty
    // for other pictures).
    const std::vector<std::uint8_t>& AlphaPlane() const { return alphaPlane_; }

    // Non-interlaced pictures of at least this many inflated bytes inflate
    // on a second thread while this one un-filters and converts; the rows
    // and every failure are the same either way.
    static constexpr std::uint64_t DefaultInflateThreadBytes = second_thread::kPngInflateFromBytes;
    void SetInflateThreadBytes(std::uint64_t bytes) { inflateThreadBytes_ = bytes; }

private:
    class TLoad;

    std::uint64_t inflateThreadBytes_ = DefaultInflateThreadBytes;

    std::uint32_t transparentColor_ = NoColor;
    std::vector<std::uint8_t> indexAlpha_;
    std::vector<std::uint8_t> alphaPlane_;
};

}  // namespace velmora
