/*
 * Walks the whole fixture tree and asks a registry with the start-up formats which class claims
 * each file by content. Files in the four folders listed in owners must go to the expected class,
 * and files elsewhere must not go to any of the four classes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "formats/Registry.h"
#include "formats/autodesk/Autodesk.h"
#include "formats/cut/Cut.h"
#include "formats/ppm/Ppm.h"
#include "formats/targa/Targa.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

// The Targa test is asked first and the portable map and Autodesk tests
// before several others: each must claim its own files, and files of other
// formats must be left to their readers.
TEST(SimpleFormatsRegistry, EveryFixtureIsClaimedByItsOwnReaderAndNoEarlierOne) {
    TFileFormatList registry;
    registry.RegisterStartupFormats();
    const std::map<std::string, const TGraphicClass*> owners{{"tga", &TTargaGraphic::Class},
                                                             {"ppm", &TPPMGraphic::Class},
                                                             {"autodesk", &TAutodeskGraphic::Class},
                                                             {"cut", nullptr}};  // never by content
    const TGraphicClass* const ours[] = {&TTargaGraphic::Class, &TPPMGraphic::Class, &TAutodeskGraphic::Class,
                                         &TCUTGraphic::Class};
    const std::filesystem::path root = test::FixturePath("");
    std::map<std::string, int> checked;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        // The first component of the path below the root names the format's folder, however deeply
        // the file is nested.
        const std::string folder = std::filesystem::relative(entry.path(), root).begin()->string();
        const TGraphicClass* claimed = registry.ClassForContent(entry.path().string());
        SCOPED_TRACE(entry.path().string());
        if (const auto owner = owners.find(folder); owner != owners.end()) {
            EXPECT_EQ(claimed, owner->second) << "claimed by " << (claimed ? claimed->Name : "none");
        } else {
            // A file nobody claims passes here, as null is not in the list. The message is built
            // only on failure, when claimed is one of the four and so not null.
            EXPECT_EQ(std::count(std::begin(ours), std::end(ours), claimed), 0) << "claimed by " << claimed->Name;
        }
        ++checked[folder];
    }
    // A missing or empty folder reads as 0 and fails, so the loop above cannot pass by checking
    // nothing.
    for (const auto& [folder, owner] : owners) {
        EXPECT_GT(checked[folder], 0) << folder;
    }
}

}  // namespace
}  // namespace velmora
