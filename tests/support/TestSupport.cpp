/*
 * Builds the inputs that tests read: scratch folders, raw files, synthetic pictures and rows from
 * suite manifests. Pictures flow from GradientDib through EncodeJpeg into a memory stream and then
 * to disk through WriteBytes, which WriteText also uses. File helpers throw when a file cannot be
 * opened, while a missing suite folder only yields an empty path and hence no rows.
 */
#include "support/TestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/JpegCodec.h"
#include "platform/Stream.h"

namespace velmora::test {

TTempDir::TTempDir() {
    // mkdtemp replaces the X characters in place, so the pattern must be a writable string and
    // holds the real folder name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = pattern;
}

TTempDir::~TTempDir() {
    std::error_code ignored;
    // A test may have taken away its own rights on the folder, which would block the removal
    // below. The error_code overloads keep filesystem failures from throwing out of the
    // destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
}

void WriteBytes(const std::string& fileName, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(fileName, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + fileName);
    }
}

void WriteText(const std::string& fileName, const std::string& text) {
    WriteBytes(fileName, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::vector<std::uint8_t> ReadBytes(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + fileName);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TDib GradientDib(std::uint32_t width, std::uint32_t height) {
    TDib dib = TDib::Create(width, height, TPixelFormat::pf24bit);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = dib.Row(y);
        for (std::uint32_t x = 0; x < width; ++x) {
            // Both bounds are exclusive: at 60x40 the box covers x 21 to 29 and y 11 to 19.
            const bool box = x > width / 3 && x < width / 2 && y > height / 4 && y < height / 2;
            // The max keeps a one-pixel-wide picture from dividing by zero.
            row[3 * x] = box ? 200 : static_cast<std::uint8_t>(255 * x / std::max(1u, width - 1));
            row[3 * x + 1] = box ? 40 : static_cast<std::uint8_t>(255 * y / std::max(1u, height - 1));
            // Wraps at 256, so x = 36, y = 2 gives 258 and stores 2; the box leaves this byte
            // alone.
            row[3 * x + 2] = static_cast<std::uint8_t>((x * 7 + y * 3) & 0xFF);
        }
    }
    return dib;
}

void WriteTestJpeg(const std::string& fileName, std::uint32_t width, std::uint32_t height, int quality) {
    TMemoryStream stream;
    EncodeJpeg(GradientDib(width, height), quality, stream);
    WriteBytes(fileName, stream.Bytes());
}

void InsertExifOrientation(std::vector<std::uint8_t>& jpeg, std::uint8_t orientation) {
    // "Exif\0\0", a little-endian TIFF header, IFD0 with one SHORT entry 0x0112.
    const std::vector<std::uint8_t> segment{
        0xFF, 0xE1, 0,    34,   'E', 'x', 'i', 'f', 0, 0, 'I',         'I', 42, 0, 8, 0, 0, 0,
        1,    0,    0x12, 0x01, 3,   0,   1,   0,   0, 0, orientation, 0,   0,  0, 0, 0, 0, 0};
    // Skips the two SOI bytes, so jpeg must hold at least those. The segment's length field, 34,
    // counts itself but not the two marker bytes, giving 36 inserted bytes.
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
}

std::filesystem::path SharedTestSuites() {
    const std::filesystem::path suites = std::filesystem::path(VELMORA_SHARED_DIR) / "testsuites";
    return std::filesystem::is_directory(suites) ? suites : std::filesystem::path();
}

std::filesystem::path FixturePath(const std::string& relative) {
    return std::filesystem::path(VELMORA_FIXTURE_DIR) / relative;
}

std::vector<TManifestRow> ManifestRows(const std::vector<std::string>& formats) {
    std::vector<TManifestRow> rows;
    const std::filesystem::path root = SharedTestSuites();
    if (root.empty()) {
        return rows;
    }
    for (const auto& suite : std::filesystem::directory_iterator(root)) {
        const auto manifest = suite.path() / "MANIFEST.tsv";
        std::ifstream in(manifest);
        if (!in) {
            continue;
        }
        std::string line;
        // Drops the column header line.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::vector<std::string> c;
            std::stringstream ss(line);
            std::string field;
            while (std::getline(ss, field, '\t')) {
                c.push_back(field);
            }
            if (c.size() < 7) {
                continue;
            }
            // getline yields no field after a trailing tab, so a row without a reference may have
            // seven fields; padding makes c[7] readable.
            c.resize(8);
            bool wanted = false;
            for (const auto& f : formats) {
                wanted = wanted || c[1] == f;
            }
            if (!wanted) {
                continue;
            }
            // An empty reference stays empty, because joining it to the suite path would name the
            // folder itself.
            rows.push_back({suite.path() / c[0], c[1], c[2], c[3], c[4], c[5], c[6],
                            c[7].empty() ? std::filesystem::path() : suite.path() / c[7]});
        }
    }
    return rows;
}

}  // namespace velmora::test
