#pragma once
// Helpers shared by the test binaries.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Dib.h"

namespace velmora::test {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // path / name as a string.
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

void WriteBytes(const std::string& fileName, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadBytes(const std::string& fileName);
void WriteText(const std::string& fileName, const std::string& text);

// The folder of shared test-image suites beside the checkout; empty when it
// is missing.
std::filesystem::path SharedTestSuites();
// Files committed under tests/fixtures.
std::filesystem::path FixturePath(const std::string& relative);

// A pf24bit picture with smooth gradients and a few edges.
TDib GradientDib(std::uint32_t width, std::uint32_t height);
// Writes GradientDib as a JPEG file with our encoder.
void WriteTestJpeg(const std::string& fileName, std::uint32_t width, std::uint32_t height, int quality = 90);
// Puts an EXIF APP1 segment with one Orientation entry right after SOI.
void InsertExifOrientation(std::vector<std::uint8_t>& jpeg, std::uint8_t orientation);

// One row of a suite's MANIFEST.tsv.
struct TManifestRow {
    std::filesystem::path File;  // absolute
    std::string Format;
    std::string Width;
    std::string Height;
    std::string Exercises;
    std::string Expected;  // valid, corrupt-must-be-rejected, unsupported-by-design
    std::string Source;
    std::filesystem::path Reference;  // empty when none
};

// Rows of every suite whose format column is one of formats.
std::vector<TManifestRow> ManifestRows(const std::vector<std::string>& formats);

}  // namespace velmora::test
