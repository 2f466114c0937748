// Every Targa and portable map of the shared suites against its manifest:
// valid files load through content detection at their size and match their
// reference where one can be read; corrupt and unsupported files fail
// cleanly. Files that differ from their manifest or reference on purpose are
// listed below with the reason.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/Registry.h"
#include "formats/ppm/Ppm.h"
#include "formats/targa/Targa.h"
#include "imaging/Bitmap.h"
#include "platform/Exceptions.h"
#include "support/TestSupport.h"
#include "support/Reference.h"

namespace velmora {
namespace {

// CheckSuite drives both tests: it walks the manifest rows, loads each file with LoadByContent and
// holds the outcome against the manifest, or against a note from kNotes that overrides it. A valid
// picture that loaded becomes 24-bit rows through AsRgb and is checked against a hand-made pattern
// if there is one, otherwise against its PNG reference. These rows are also kept by suite path, so
// that a second pass, after the last row, can compare the pairs of kSiblings whatever their order
// in the manifest. A summary then prints the counts, the deviations and the files whose pixels
// nothing confirmed.
enum class TOutcome { Loaded, NotRecognised, Failed, OtherReader };

// The texts are compared in the expectations and serve as keys of the outcome counts, so each must
// stay distinct.
const char* OutcomeName(TOutcome outcome) {
    switch (outcome) {
        case TOutcome::Loaded: return "loaded";
        case TOutcome::NotRecognised: return "not recognised";
        case TOutcome::Failed: return "failed with an error";
        case TOutcome::OtherReader: return "claimed by another reader";
    }
    return "?";
}

// What differs on purpose, by the file's path within its suite.
struct TNote {
    std::string_view file;
    std::optional<TOutcome> outcome;  // set when the outcome differs from the manifest
    // 0 demands equal colours.
    int tolerance = 0;                // per colour channel against the reference
    bool mirrored = false;            // compare against the reference flipped left to right
    // Loading and size are still checked; the file is then reported among those not compared.
    bool skipPixels = false;          // the colours differ on purpose
    std::string_view reason;
};

constexpr std::string_view kRightToLeft = "right-to-left pixel order (descriptor bit 4) is not applied: mirrored";
// For v = 3 the surface gives 24 | 0 = 24, while 3 * 255 / 31 = 24.7 rounds to 25; hence the
// tolerance of 1.
constexpr std::string_view kFiveBit =
    "15/16-bit colours: the surface widens 5 bits as (v << 3) | (v >> 2), the reference as v * 255 / 31 rounded";
// The gap grows with the value: 31 << 3 is 248 where the reference has 255, hence the tolerance of
// 7.
constexpr std::string_view kFiveBitMap = "15/16-bit colour map entries: 5-bit fields shifted left by 3, not widened";

// The paths must be spelled as SuitePath returns them, with forward slashes and the same letter
// case. An empty second field leaves the manifest's expectation in force.
const TNote kNotes[] = {
    {"kimageformats/tga/bottom_right.tga", {}, 0, true, false, kRightToLeft},
    {"kimageformats/tga/top_right.tga", {}, 0, true, false, kRightToLeft},
    {"image-rs/images/tga/testsuite/bottom_right.tga", {}, 0, true, false, kRightToLeft},
    {"image-rs/images/tga/testsuite/top_right.tga", {}, 0, true, false, kRightToLeft},
    {"image-rs/images/tga/testsuite/cmap_offset.tga", {}, 0, false, true,
     "the colour map's first entry index (39) is not applied: map entry 0 is palette entry 0"},
    {"image-rs/images/tga/testsuite/b5-attrib.tga", {}, 1, false, false, kFiveBit},
    {"image-rs/images/tga/testsuite/b5-noattrib.tga", {}, 1, false, false, kFiveBit},
    {"image-rs/images/tga/testsuite/b5-unused-cmap.tga", {}, 1, false, false, kFiveBit},
    {"image-rs/images/tga/testsuite/b5-cmap.tga", {}, 7, false, false, kFiveBitMap},
};

// Files without a reference that hold the same picture as another file.
struct TSiblings {
    std::string_view file;
    // Both files must be loaded as valid rows in the same CheckSuite call, or the pair is passed
    // over.
    std::string_view sameAs;
    std::string_view note;
};

// Pairs are compared byte for byte, without tolerance. The 16-bit greys can meet this because a
// sample k * 257 scales back to exactly k: 257 * 255 is 65535.
const TSiblings kSiblings[] = {
    {"pillow/pnm/hopper_8bit_plain.pgm", "pillow/pnm/hopper_8bit.pgm", ""},
    {"pillow/pnm/hopper_16bit.pgm", "pillow/pnm/hopper_8bit.pgm", "16-bit samples taken to 8 bits (v * 255 div 65535)"},
    {"pillow/pnm/hopper_16bit_plain.pgm", "pillow/pnm/hopper_8bit.pgm", "16-bit samples taken to 8 bits"},
    {"pillow/pnm/hopper_8bit_plain.ppm", "pillow/pnm/hopper_8bit.ppm", ""},
    {"pillow/pnm/hopper_1bit_plain.pbm", "pillow/pnm/hopper_1bit.pbm", ""},
    // The Truevision samples: image-rs carries copies with references.
    {"oiio-images/targa/UBW8.TGA", "image-rs/images/tga/testsuite/ubw8.tga", ""},
    {"oiio-images/targa/CBW8.TGA", "image-rs/images/tga/testsuite/cbw8.tga", ""},
    {"oiio-images/targa/UTC24.TGA", "image-rs/images/tga/testsuite/utc24.tga", ""},
    {"oiio-images/targa/CTC24.TGA", "image-rs/images/tga/testsuite/ctc24.tga", ""},
    {"oiio-images/targa/UTC32.TGA", "image-rs/images/tga/testsuite/utc32.tga", ""},
    {"oiio-images/targa/CTC32.TGA", "image-rs/images/tga/testsuite/utc32.tga", ""},
    // Without any reference: the stored and run-length copies must agree.
    {"oiio-images/targa/CCM8.TGA", "oiio-images/targa/UCM8.TGA", ""},
    {"image-rs/images/tga/testsuite/ucm8.tga", "oiio-images/targa/UCM8.TGA", ""},
    {"image-rs/images/tga/testsuite/ccm8.tga", "oiio-images/targa/UCM8.TGA", ""},
    {"oiio-images/targa/CTC16.TGA", "oiio-images/targa/UTC16.TGA", ""},
    {"image-rs/images/tga/testsuite/utc16.tga", "oiio-images/targa/UTC16.TGA", ""},
    {"pillow/tga/200x32_p_bl_raw_origin.tga", "pillow/tga/common/200x32_p_bl_raw.tga", "only the origin fields differ"},
    // Bottom-up and top-down copies of one picture.
    {"twelvemonkeys/tga/FLAG_T16.TGA", "twelvemonkeys/tga/FLAG_B16.TGA", ""},
    {"twelvemonkeys/tga/FLAG_T32.TGA", "twelvemonkeys/tga/FLAG_B32.TGA", ""},
    {"twelvemonkeys/tga/XING_T16.TGA", "twelvemonkeys/tga/XING_B16.TGA", ""},
    {"twelvemonkeys/tga/XING_T24.TGA", "twelvemonkeys/tga/XING_B24.TGA", ""},
    {"twelvemonkeys/tga/XING_T32.TGA", "twelvemonkeys/tga/XING_B32.TGA", ""},
    // The same stored rows with the right-to-left bit set, which is not applied.
    {"pillow/tga/rgb32rle_bottom_right.tga", "pillow/tga/rgb32rle.tga", ""},
};

// Files without a reference whose pixels were worked out from their bytes:
// one character per pixel, top row first, indexing colors (0xRRGGBB).
struct THandChecked {
    std::string_view file;
    // Each digit is an index into colors, so a pattern can name ten colours at most, '0' to '9'.
    std::vector<std::string_view> pattern;
    std::vector<std::uint32_t> colors;
};

// Digit 0 is the background and 1 to 4 are the grey levels, so both feep files share the pattern
// and differ only in their colours. It stands before kHandChecked, which copies it during
// initialisation.
const std::vector<std::string_view> kFeep{"000000000000000000000000", "011110022220033330044440",
                                          "010000020000030000040040", "011100022200033300044440",
                                          "010000020000030000040000", "010000022220033330040000",
                                          "000000000000000000000000"};

// The colours follow from the stored samples. Level 3 of 15 is 3 * 17 = 51, or 0x33; 1023 of 4095
// is 1023 * 255 div 4095 = 63, or 0x3F. In rgba16.tga a 5-bit 21 widens to 168 | 5 = 173, or 0xAD,
// and a 10 to 80 | 2 = 82, or 0x52.
const THandChecked kHandChecked[] = {
    // A raw packet of 3 pixels crosses from the bottom row into the top row.
    {"pillow/tga/cross_scan_line.tga", {"10", "01"}, {0x000000, 0xFFFFFF}},
    {"twelvemonkeys/pnm/pbm/j.pbm",
     {"000010", "000010", "000010", "000010", "000010", "000010", "100010", "011100", "000000", "000000"},
     {0xFFFFFF, 0x000000}},
    // Maximum 15: levels 3, 7, 11, 15 times 17.
    {"twelvemonkeys/pnm/pgm/feep.pgm", kFeep, {0x000000, 0x333333, 0x777777, 0xBBBBBB, 0xFFFFFF}},
    // Maximum 4095: 1023, 2047, 3071, 4095 times 255 div 4095.
    {"twelvemonkeys/pnm/pgm/feep16.pgm", kFeep, {0x000000, 0x3F3F3F, 0x7F7F7F, 0xBFBFBF, 0xFFFFFF}},
    {"twelvemonkeys/pnm/ppm/colors.ppm", {"012", "345"}, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFFFFFF, 0x000000}},
    // 5-bit fields widened by the surface; the second pixel's alpha bit is set.
    {"pillow/tga/rgba16.tga", {"01"}, {0xAD00FF, 0x00FF52}},
    {"exiftool/PPM.ppm", std::vector<std::string_view>(8, "00000000"), {0xFFFFFF}},
};

std::string SuitePath(const std::filesystem::path& file) {
    // The generic form uses forward slashes on each platform, which the tables above rely on.
    return std::filesystem::relative(file, test::SharedTestSuites()).generic_string();
}

// Returns a pointer into kNotes, or null for a file without a note; the first match wins.
const TNote* NoteFor(const std::string& file) {
    for (const TNote& note : kNotes) {
        if (note.file == file) {
            return &note;
        }
    }
    return nullptr;
}

struct TLoad {
    // Stays as it is when no reader claims the file.
    TOutcome outcome = TOutcome::NotRecognised;
    // The other reader's name or the error message; empty for the remaining outcomes.
    std::string detail;
    // Set only when the outcome is Loaded.
    std::unique_ptr<TGraphic> graphic;
};

TLoad LoadByContent(const TFileFormatList& registry, const std::filesystem::path& file, const TGraphicClass& own) {
    TLoad result;
    try {
        // Detection runs inside the try as well, so an Exception thrown there also counts as
        // Failed.
        const TGraphicClass* cls = registry.ClassForContent(file.string());
        if (cls == nullptr) {
            return result;
        }
        // Classes are told apart by address, so own must be the very object the registry hands
        // out.
        if (cls != &own) {
            result.outcome = TOutcome::OtherReader;
            result.detail = std::string(cls->Name);
            return result;
        }
        result.graphic = cls->Create();
        result.graphic->LoadFromFile(file.string());
        // Set only after LoadFromFile returns, so a throw part way cannot leave Loaded behind.
        result.outcome = TOutcome::Loaded;
    } catch (const Exception& e) {
        result.outcome = TOutcome::Failed;
        result.detail = e.Message();
        // Drops the partly loaded graphic, so that callers find one only together with Loaded.
        result.graphic.reset();
    }
    return result;
}

// The picture as 24-bit rows.
TDib AsRgb(const TGraphic& graphic) {
    // The conversion works on a copy and leaves the graphic in its own pixel format.
    TBitmap copy;
    copy.Assign(graphic);
    copy.SetPixelFormat(TPixelFormat::pf24bit);
    return copy.Dib();
}

// Counts the pixels that differ by more than tolerance in any channel;
// pixels the reference shows fully transparent are not compared.
int CountDifferences(const TDib& ours, const test::TRgbaImage& reference, int tolerance, bool mirrored,
                     std::string& first) {
    // The loops run over the reference's size and read ours without a bounds check, so the caller
    // must have made sure that the sizes agree.
    int differences = 0;
    for (std::uint32_t y = 0; y < reference.Height; ++y) {
        const std::uint8_t* row = ours.Row(y);
        for (std::uint32_t x = 0; x < reference.Width; ++x) {
            // Mirroring flips the reference, not the surface: at width 24, x = 0 is held against
            // column 23.
            const std::uint8_t* ref = reference.At(mirrored ? reference.Width - 1 - x : x, y);
            // Partly transparent pixels are still compared by colour, unlike in test::Compare,
            // which skips whatever is not opaque.
            if (ref[3] == 0) {
                continue;
            }
            const std::uint8_t* px = &row[3 * x];
            // Surface pixels run blue, green, red and the reference red, green, blue, so the
            // indices cross over.
            const int dr = std::abs(px[2] - ref[0]);
            const int dg = std::abs(px[1] - ref[1]);
            const int db = std::abs(px[0] - ref[2]);
            if (std::max({dr, dg, db}) > tolerance) {
                // Only the first difference is described; the later ones are just counted.
                if (differences++ == 0) {
                    first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): ours " + std::to_string(px[2]) +
                            " " + std::to_string(px[1]) + " " + std::to_string(px[0]) + ", reference " +
                            std::to_string(ref[0]) + " " + std::to_string(ref[1]) + " " + std::to_string(ref[2]);
                }
            }
        }
    }
    return differences;
}

void CheckSuite(const std::vector<std::string>& formats, const TGraphicClass& own) {
    const std::vector<test::TManifestRow> rows = test::ManifestRows(formats);
    // With no suites at hand the test is skipped rather than failed.
    if (rows.empty()) {
        GTEST_SKIP() << "the shared test suites are not beside the checkout";
    }
    TFileFormatList registry;
    registry.RegisterStartupFormats();
    std::map<std::string, std::map<std::string, int>> counts;  // expectation -> outcome -> files
    std::vector<std::string> uncompared;
    std::vector<std::string> deviations;
    std::vector<std::string> siblings;
    // Holds valid files that loaded, including those without a reference, since a sibling may
    // still confirm them.
    std::map<std::string, TDib> loaded;
    for (const test::TManifestRow& row : rows) {
        const std::string file = SuitePath(row.File);
        SCOPED_TRACE(file);
        const TNote* note = NoteFor(file);
        TLoad load = LoadByContent(registry, row.File, own);
        ++counts[row.Expected][OutcomeName(load.outcome)];
        // The summary records what actually happened, before the check below decides whether it
        // was the noted outcome.
        if (note != nullptr && note->outcome) {
            deviations.push_back(file + ": " + OutcomeName(load.outcome) +
                                 (load.detail.empty() ? "" : " (" + load.detail + ")") + "; " + std::string(note->reason));
        }

        if (note != nullptr && note->outcome) {
            // One side is a std::string so that the texts are compared and not two pointers; a
            // failure then prints readable names.
            EXPECT_EQ(OutcomeName(load.outcome), std::string(OutcomeName(*note->outcome)))
                << note->reason << "; " << load.detail;
        } else if (row.Expected == "valid") {
            EXPECT_EQ(OutcomeName(load.outcome), std::string(OutcomeName(TOutcome::Loaded))) << load.detail;
        } else {
            // A file that is not valid may not be claimed by another reader either: OtherReader
            // fails here just as Loaded does.
            EXPECT_TRUE(load.outcome == TOutcome::NotRecognised || load.outcome == TOutcome::Failed)
                << OutcomeName(load.outcome) << " " << load.detail;
        }
        // However it was claimed, the reader itself must also fail cleanly
        // or load.
        try {
            // Detection may turn a file away before the reader sees a byte of it, so the file goes
            // straight to a new reader. Only an Exception is accepted as a failure; anything else
            // thrown escapes and fails the test.
            own.Create()->LoadFromFile(row.File.string());
        } catch (const Exception&) {
        }

        // The expectations above have already recorded a wrong outcome; going on would use a
        // graphic that is null unless the file loaded.
        if (load.outcome != TOutcome::Loaded || row.Expected != "valid") {
            continue;
        }
        EXPECT_EQ(std::to_string(load.graphic->Width()) + "x" + std::to_string(load.graphic->Height()),
                  row.Width + "x" + row.Height);
        TDib rgb = AsRgb(*load.graphic);
        // A hand-made pattern takes precedence over a PNG reference, which is then not read.
        const auto hand = std::find_if(std::begin(kHandChecked), std::end(kHandChecked),
                                       [&](const THandChecked& h) { return h.file == file; });
        if (hand != std::end(kHandChecked)) {
            // Checked before indexing, since a picture larger than the pattern would read past its
            // end. An ASSERT here leaves CheckSuite altogether, so the remaining rows, the sibling
            // pass and the summary are dropped.
            ASSERT_EQ(hand->pattern.size(), rgb.Height);
            for (std::uint32_t y = 0; y < rgb.Height; ++y) {
                ASSERT_EQ(hand->pattern[y].size(), rgb.Width);
                for (std::uint32_t x = 0; x < rgb.Width; ++x) {
                    const std::uint8_t* px = rgb.Row(y) + 3 * x;
                    // Packs blue, green, red into 0xRRGGBB: the bytes FF 00 AD become 0xAD00FF.
                    const std::uint32_t color = std::uint32_t{px[2]} << 16 | std::uint32_t{px[1]} << 8 | px[0];
                    // The digit's distance from '0' is the index: '4' picks colors[4].
                    EXPECT_EQ(color, hand->colors[static_cast<std::size_t>(hand->pattern[y][x] - '0')])
                        << "at " << x << ", " << y;
                }
            }
        } else if (row.Reference.empty()) {
            uncompared.push_back(file + " (no reference)");
        } else if (note != nullptr && note->skipPixels) {
            uncompared.push_back(file + " (" + std::string(note->reason) + ")");
        } else if (const auto reference = test::ReadPngReference(row.Reference)) {
            // CountDifferences depends on equal sizes, so a mismatch must stop here.
            ASSERT_EQ(reference->Width, rgb.Width);
            ASSERT_EQ(reference->Height, rgb.Height);
            std::string first;
            const int tolerance = note ? note->tolerance : 0;
            EXPECT_EQ(CountDifferences(rgb, *reference, tolerance, note && note->mirrored, first), 0)
                << "first difference at " << first;
        } else {
            uncompared.push_back(file + " (reference not readable)");
        }
        // Comes last because the move empties rgb.
        loaded.emplace(file, std::move(rgb));
    }
    for (const TSiblings& s : kSiblings) {
        const auto a = loaded.find(std::string(s.file));
        const auto b = loaded.find(std::string(s.sameAs));
        // Passes over pairs that belong to the other test, as both share kSiblings, and pairs of
        // which one file did not load.
        if (a == loaded.end() || b == loaded.end()) {
            continue;
        }
        SCOPED_TRACE(std::string(s.file) + " against " + std::string(s.sameAs));
        ASSERT_EQ(a->second.Width, b->second.Width);
        ASSERT_EQ(a->second.Height, b->second.Height);
        for (std::uint32_t y = 0; y < a->second.Height; ++y) {
            const std::uint8_t* ra = a->second.Row(y);
            // One line length serves both rows, as both pictures are 24-bit and their widths were
            // found equal.
            ASSERT_TRUE(std::equal(ra, ra + a->second.LineBytes(), b->second.Row(y))) << "row " << y;
        }
        for (const std::string_view f : {s.file, s.sameAs}) {
            // Agreement with a sibling counts as a comparison, so both files leave the list. The
            // added " (" makes the whole file name match, not merely the start of a longer one.
            std::erase_if(uncompared, [&](const std::string& u) { return u.starts_with(std::string(f) + " ("); });
        }
        siblings.push_back(std::string(s.file) + " = " + std::string(s.sameAs) +
                           (s.note.empty() ? "" : " (" + std::string(s.note) + ")"));
    }
    std::cout << "[ suites  ] " << rows.size() << " files\n";
    // Both maps are sorted, so the lines come out in the same order on each run.
    for (const auto& [expected, outcomes] : counts) {
        for (const auto& [outcome, n] : outcomes) {
            std::cout << "[ suites  ]   " << expected << ": " << n << " " << outcome << '\n';
        }
    }
    for (const std::string& d : deviations) {
        std::cout << "[ suites  ]   differs from its manifest: " << d << '\n';
    }
    for (const std::string& c : siblings) {
        std::cout << "[ suites  ]   compared with each other: " << c << '\n';
    }
    for (const std::string& u : uncompared) {
        std::cout << "[ suites  ]   pixels not compared: " << u << '\n';
    }
}

TEST(SuiteManifest, TargaFilesGiveTheirExpectedResult) {
    CheckSuite({"TGA"}, TTargaGraphic::Class);
}

TEST(SuiteManifest, PortableMapsGiveTheirExpectedResult) {
    // The four map formats run together because one reader serves them all.
    CheckSuite({"PBM", "PGM", "PPM", "PFM"}, TPPMGraphic::Class);
}

}  // namespace
}  // namespace velmora
