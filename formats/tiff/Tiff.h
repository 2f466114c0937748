#pragma once
// Tagged Image File Format: the first image of a file, stripped or tiled,
// in either byte order. Also the base of the EPS preview reader, which
// starts a load at the preview's position in its stream.

#include <cstdint>
#include <vector>

#include "formats/ReaderBase.h"
#include "formats/tiff/TiffDirectory.h"
#include "platform/SecondThread.h"

namespace velmora {

class TTIFFGraphic : public TVuvaradEzGraphic {
public:
    static const TGraphicClass Class;

    static bool AcceptsStream(TStream& stream);
    const TGraphicClass& ClassType() const override { return Class; }
    // Reads from LoadOrigin, the position the last load started at.
    bool ProbeProperties(TStream& stream, std::uint32_t imageIndex) override;
    // Loads the image whose header stands at the stream's position.
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream&) const override {}

    // The directory of the last probe; values at offsets are read from that
    // probe's stream, so only while it lives.
    const TTiffDirectory& Directory() const { return directory_; }
    // The Orientation tag of the last probe (1 to 8 as cameras write it, 1
    // when absent). Not applied here: turning upright is the user's opt-in.
    std::uint32_t Orientation() const { return orientation_; }

    // Compressed pictures of at least this many decoded bytes have their
    // strips or rows of tiles decoded on a second thread as well; below it a
    // thread would cost more than it saves. Tests move it to take either path.
    std::uint64_t SecondThreadFromBytes = second_thread::kTiffBandsFromBytes;

protected:
    friend class TTiffLoader;

    TTiffDirectory directory_;
    // BitsPerSample as stored (every value); SampleBits keeps the first one's low 8 bits.
    std::vector<std::uint32_t> bitsPerSample_;
    // SamplesPerPixel as stored; SampleCount keeps only its low 8 bits.
    std::uint32_t samplesPerPixel_ = 0;
    std::uint32_t photometric_ = 0;
    std::uint32_t orientation_ = 1;
    std::uint32_t chromaPositioning_ = 1;
    std::vector<float> lumaCoefficients_;
};

}  // namespace velmora
