#pragma once
// Running the shared suites' files the way the pipeline loads them, and
// comparing the result with reference decodings.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "formats/Registry.h"
#include "imaging/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "support/Reference.h"
#include "support/TestSupport.h"

namespace velmora::test {

inline constexpr const char* kNotAnImage = "not an image";

inline const TFileFormatList& SuiteRegistry() {
    static TFileFormatList registry;
    registry.RegisterStartupFormats();  // runs once
    return registry;
}

// What loading a file gives: a 24-bit copy of the surface, or the refusal
// (an error message, or kNotAnImage when no reader takes the file or the
// surface stays empty, which the pipeline reports as not an image).
struct TSuiteOutcome {
    const TGraphicClass* Reader = nullptr;
    TPixelFormat ReaderFormat = TPixelFormat::pfCustom;  // the surface as the reader left it
    std::unique_ptr<TBitmap> Bitmap;
    std::string Error;
    bool Loaded() const { return Bitmap != nullptr; }
};

inline TSuiteOutcome LoadLikeThePipeline(const std::filesystem::path& file) {
    TSuiteOutcome outcome;
    try {
        outcome.Reader = SuiteRegistry().ClassForContent(file.string());
        if (outcome.Reader == nullptr || outcome.Reader->Create == nullptr) {
            outcome.Error = kNotAnImage;
            return outcome;
        }
        auto graphic = outcome.Reader->Create();
        graphic->LoadFromFile(file.string());
        if (graphic->Empty()) {
            outcome.Error = kNotAnImage;
            return outcome;
        }
        auto bitmap = std::make_unique<TBitmap>();
        bitmap->Assign(*graphic);
        outcome.ReaderFormat = bitmap->PixelFormat();
        bitmap->SetPixelFormat(TPixelFormat::pf24bit);
        outcome.Bitmap = std::move(bitmap);
    } catch (const Exception& e) {
        outcome.Error = e.Message();
    }
    return outcome;
}

struct TComparison {
    std::size_t Compared = 0;
    std::size_t Different = 0;
    std::size_t Transparent = 0;  // reference pixels that are not opaque: not compared
    int MaxDelta = 0;
};

// Compares a 24-bit surface placed at (left, top) of the reference, over the
// area both cover. A pixel differs when a channel is off by more than tolerance.
inline TComparison Compare(const TBitmap& surface, const TRgbaImage& reference, std::int64_t left, std::int64_t top,
                           int tolerance = 0) {
    TComparison result;
    for (int y = 0; y < surface.Height(); ++y) {
        const auto row = surface.Row(y);
        for (int x = 0; x < surface.Width(); ++x) {
            const std::int64_t rx = left + x;
            const std::int64_t ry = top + y;
            if (rx < 0 || ry < 0 || rx >= reference.Width || ry >= reference.Height) {
                continue;
            }
            const std::uint8_t* ref = reference.At(static_cast<std::uint32_t>(rx), static_cast<std::uint32_t>(ry));
            if (ref[3] != 255) {
                ++result.Transparent;
                continue;
            }
            ++result.Compared;
            const std::uint8_t* ours = &row[static_cast<std::size_t>(x) * 3];
            int delta = 0;
            for (int c = 0; c < 3; ++c) {
                delta = std::max(delta, std::abs(int{ours[2 - c]} - int{ref[c]}));
            }
            result.MaxDelta = std::max(result.MaxDelta, delta);
            if (delta > tolerance) {
                ++result.Different;
            }
        }
    }
    return result;
}

// The path of a suite file relative to the suites folder ("pillow/gif/chi.gif").
inline std::string SuiteKey(const std::filesystem::path& file) {
    return std::filesystem::relative(file, SharedTestSuites()).generic_string();
}

// What a suite run could compare with references.
struct TSuiteTally {
    std::size_t Compared = 0;
    std::vector<std::string> PngNotCompared;

    // The PNG reference, noting the file when it cannot be read yet.
    std::optional<TRgbaImage> PngReference(const std::filesystem::path& png, const std::string& key) {
        auto reference = ReadPngReference(png);
        if (!reference) {
            PngNotCompared.push_back(key);
        }
        return reference;
    }
};

// Loads every manifest row of the format as the pipeline would and hands it
// to check(row, key, outcome, tally). Every file the deviation table lists
// must be in a manifest; a summary of the comparisons is printed.
template <typename Deviations, typename Check>
void RunSuite(const char* format, const TGraphicClass& readerClass, const Deviations& listed, Check&& check) {
    const auto rows = ManifestRows({format});
    if (rows.empty()) {
        GTEST_SKIP() << "shared test suites not found";
    }
    TSuiteTally tally;
    std::set<std::string> seen;
    for (const auto& row : rows) {
        const std::string key = SuiteKey(row.File);
        SCOPED_TRACE(key);
        seen.insert(key);
        const TSuiteOutcome outcome = LoadLikeThePipeline(row.File);
        // A listed file may belong to another format (a TIFF named .rla):
        // its entry states the error, which names the reader that refused it.
        if (outcome.Reader != nullptr && listed.find(key) == listed.end()) {
            EXPECT_EQ(outcome.Reader, &readerClass);
        }
        check(row, key, outcome, tally);
    }
    for (const auto& entry : listed) {
        EXPECT_TRUE(seen.contains(entry.first)) << entry.first << " is listed but not in any manifest";
    }
    std::cout << format << " suite: " << rows.size() << " files, " << tally.Compared
              << " compared with their reference, " << tally.PngNotCompared.size()
              << " PNG references not compared (no PNG reader):\n";
    for (const auto& key : tally.PngNotCompared) {
        std::cout << "  " << key << "\n";
    }
}

// The check most suites make of a file. A file listed with an error is
// refused with it, though its manifest calls it valid; any other loads
// exactly when its manifest calls it valid, at the manifest's size, and
// differs from its PNG reference by more than tolerance exactly when listed.
template <typename Deviations>
void CheckManifestOutcome(const Deviations& listed, const TManifestRow& row, const std::string& key,
                          const TSuiteOutcome& outcome, TSuiteTally& tally, int tolerance) {
    const auto known = listed.find(key);
    if (known != listed.end() && known->second.Error != nullptr) {
        EXPECT_EQ(row.Expected, "valid");
        EXPECT_EQ(outcome.Error, known->second.Error);
        return;
    }
    ASSERT_EQ(outcome.Loaded(), row.Expected == "valid") << outcome.Error;
    if (!outcome.Loaded()) {
        return;
    }
    EXPECT_EQ(std::to_string(outcome.Bitmap->Width()), row.Width);
    EXPECT_EQ(std::to_string(outcome.Bitmap->Height()), row.Height);
    const auto reference = row.Reference.empty() ? std::nullopt : tally.PngReference(row.Reference, key);
    if (!reference) {
        return;
    }
    ++tally.Compared;
    const TComparison result = Compare(*outcome.Bitmap, *reference, 0, 0, tolerance);
    EXPECT_EQ(result.Different > 0, known != listed.end())
        << result.Different << " of " << result.Compared << " differ, by up to " << result.MaxDelta;
}

// The message a fresh reader of the class raises for a committed fixture,
// or "loaded".
inline std::string FixtureLoadError(const TGraphicClass& readerClass, const std::string& relative) {
    try {
        readerClass.Create()->LoadFromFile(FixturePath(relative).string());
    } catch (const Exception& e) {
        return e.Message();
    }
    return "loaded";
}

}  // namespace velmora::test
