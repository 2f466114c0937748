/*
 * Exercises TFileFormatList, which ties file extensions to graphic classes and counts how many
 * extensions use each class. The tests add, replace and remove entries, then compare the list's
 * own indexes and counts with what TPicture answers. TPicture's lookups are static and shared by
 * the lists in the process, so several tests use extensions of their own or compare with an
 * earlier answer. The later tests cover recognition by content, where registered classes are asked
 * in order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/ReaderBase.h"
#include "formats/ReaderClasses.h"
#include "formats/Registry.h"
#include "imaging/Bitmap.h"
#include "imaging/JpegImage.h"
#include "imaging/Picture.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

std::vector<std::string> ClassNames(const TFileFormatList& list) {
    std::vector<std::string> names;
    for (const auto& entry : list.ClassEntries()) {
        names.emplace_back(entry->ClassRef->Name);
    }
    return names;
}

// A class that is not in the list counts as 0, so callers need not tell a dropped class from an
// unused one.
std::uint32_t UseCount(const TFileFormatList& list, const TGraphicClass& cls) {
    const int i = list.IndexOfClass(cls);
    return i < 0 ? 0 : list.ClassEntries()[static_cast<std::size_t>(i)]->UseCount;
}

TEST(FormatRegistry, StartUpTableGivesTheDocumentedCountsAndOrder) {
    TFileFormatList list;
    list.RegisterStartupFormats();
    EXPECT_EQ(list.ClassEntries().size(), 21u);
    EXPECT_EQ(list.ExtensionEntries().size(), 46u);
    EXPECT_EQ(UseCount(list, readers::TargaClass()), 5u);
    EXPECT_EQ(UseCount(list, TBitmap::Class), 3u);
    EXPECT_EQ(UseCount(list, TJPEGImage::Class), 4u);
    const std::vector<std::string> expected{
        "TBitmap",       "TIcon",       "TMetafile",      "TJPEGImage",   "TTargaGraphic", "TTIFFGraphic",
        "TEPSGraphic",   "TPCXGraphic", "TRLAGraphic",    "TSGIGraphic",  "TPSDGraphic",   "TPPMGraphic",
        "TAutodeskGraphic", "TPCDGraphic", "TGIFGraphic", "TCUTGraphic",  "TPSPGraphic",   "TPNGGraphic",
        "THEIFGraphic",  "TWebPGraphic", "TJXLGraphic"};
    EXPECT_EQ(ClassNames(list), expected);
    // Descriptions: the individual one wins, else the class's common one.
    const auto& tga = list.ExtensionEntries()[static_cast<std::size_t>(list.IndexOfExtension("tga"))];
    EXPECT_EQ(tga->ClassEntry->ClassDescription, "Truevision images");
    EXPECT_EQ(TPicture::DescriptionForExtension("tga"), "Truevision images");
    EXPECT_EQ(TPicture::DescriptionForExtension("pcc"), "ZSoft Paintbrush images");
    EXPECT_EQ(TPicture::DescriptionForExtension("emf"), "Windows enhanced meta files");
    EXPECT_EQ(TPicture::DescriptionForExtension("hif"), "HEIF images");
    EXPECT_EQ(TPicture::DescriptionForExtension("jxl"), "JPEG XL images");
    EXPECT_TRUE(tga->FormatKinds.Has(FormatKind::IsRaster));
}

TEST(FormatRegistry, ExtensionLookupIgnoresCase) {
    TFileFormatList list;
    list.RegisterStartupFormats();
    EXPECT_EQ(list.IndexOfExtension("TGA"), list.IndexOfExtension("tga"));
    // Positions follow the order of registration, so adding or moving a start-up entry before
    // these two shifts the numbers.
    EXPECT_EQ(list.IndexOfExtension("tga"), 13);
    EXPECT_EQ(list.IndexOfExtension("PnG"), 39);
    EXPECT_EQ(list.IndexOfExtension("xyz"), -1);
    EXPECT_EQ(list.IndexOfExtension(""), -1);
}

TEST(FormatRegistry, DuplicateExtensionWithoutReplaceRaisesAndChangesNothing) {
    TFileFormatList list;
    list.RegisterStartupFormats();
    try {
        // The lookup ignores case, so TGA collides with the registered tga, and the message
        // repeats the caller's spelling. The counts checked afterwards equal those after start-up,
        // so the refusal must come before any entry is touched.
        list.AddFormat("TGA", "", "", {FormatKind::IsRaster}, false, readers::PngClass());
        FAIL();
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), "Attempt to register TGA twice.");
    }
    EXPECT_EQ(list.ExtensionEntries().size(), 46u);
    EXPECT_EQ(UseCount(list, readers::TargaClass()), 5u);
}

TEST(FormatRegistry, ReplaceMovesTheExtensionAndDropsAnUnusedClass) {
    TFileFormatList list;
    list.AddFormat("a", "A images", "", {}, false, readers::PcxClass());
    list.AddFormat("b", "B images", "", {}, false, readers::GifClass());
    // Moving b takes the GIF class from one use to none, which removes its class entry, and raises
    // the PCX class from 1 to 2.
    list.AddFormat("b", "", "", {}, true, readers::PcxClass());
    EXPECT_EQ(UseCount(list, readers::PcxClass()), 2u);
    EXPECT_EQ(list.IndexOfClass(readers::GifClass()), -1);
    // Replacing with the class it already has changes nothing.
    list.AddFormat("b", "", "", {}, true, readers::PcxClass());
    EXPECT_EQ(UseCount(list, readers::PcxClass()), 2u);
}

TEST(FormatRegistry, RemoveFormatByExtensionAndByClass) {
    // Another list in the process may already have registered tga, so the answer is taken before
    // this list exists and compared after its rows are gone.
    const TGraphicClass* tgaOfOthers = TPicture::ClassForExtension("tga");
    TFileFormatList list;
    list.RegisterStartupFormats();
    // One extension goes: the bitmap class drops from 3 uses to 2 and the list from 46 extensions
    // to 45.
    list.RemoveFormat("rle", TBitmap::Class);
    EXPECT_EQ(UseCount(list, TBitmap::Class), 2u);
    EXPECT_EQ(list.IndexOfExtension("rle"), -1);
    list.RemoveFormat("nothing", TBitmap::Class);  // unknown extension: no change
    EXPECT_EQ(list.ExtensionEntries().size(), 45u);

    // Without an extension the class goes together with all its rows: 45 - 5 = 40 extensions
    // remain.
    list.RemoveFormat(std::nullopt, readers::TargaClass());
    EXPECT_EQ(list.IndexOfClass(readers::TargaClass()), -1);
    EXPECT_EQ(list.ExtensionEntries().size(), 40u);
    EXPECT_EQ(TPicture::ClassForExtension("tga"), tgaOfOthers);
    try {
        list.RemoveFormat(std::nullopt, readers::TargaClass());
        FAIL();
    } catch (const EListError& e) {
        // The class is no longer found, and the -1 of that failed search is the index the message
        // reports.
        EXPECT_EQ(e.Message(), "List index out of bounds (-1)");
    }
}

TEST(FormatRegistry, ShutdownLeavesTheClassesTheOriginalLeft) {
    TFileFormatList list;
    list.RegisterStartupFormats();
    // Only the listed classes are unregistered, so the table does not end up empty; the five below
    // stay, in their original order.
    list.UnregisterShutdownFormats();
    const std::vector<std::string> left{"TBitmap", "TIcon", "TMetafile", "TJPEGImage", "TEPSGraphic"};
    EXPECT_EQ(ClassNames(list), left);
    list.UnregisterShutdownFormats();  // runs once only
    EXPECT_EQ(ClassNames(list), left);
}

// The extensions below are registered by no other list of the process.
TEST(FormatRegistry, AListTakesOutOfThePictureOnlyTheRowsItAdded) {
    TFileFormatList kept;
    kept.AddFormat("own-a", "", "", {}, false, readers::TargaClass());
    {
        // The inner list registers the same Targa class as the outer one and is destroyed at the
        // end of this scope. Its clean-up has to go by the rows it added, since going by class
        // would also take own-a away.
        TFileFormatList gone;
        gone.RegisterStartupFormats();
        gone.AddFormat("own-b", "", "", {}, false, readers::TargaClass());
        EXPECT_EQ(TPicture::ClassForExtension("own-b"), &readers::TargaClass());
    }
    EXPECT_EQ(TPicture::ClassForExtension("own-a"), &readers::TargaClass()) << "another list's row of the class";
    EXPECT_EQ(TPicture::ClassForExtension("own-b"), nullptr);
    EXPECT_EQ(TPicture::ClassForExtension("bmp"), &TBitmap::Class) << "the built-in row";
}

TEST(FormatRegistry, ThePictureFollowsRemovedAndReplacedExtensions) {
    TFileFormatList list;
    list.AddFormat("own-c", "C images", "", {}, false, readers::PcxClass());
    list.AddFormat("own-d", "", "", {}, false, readers::PcxClass());
    list.RemoveFormat("own-c", readers::PcxClass());  // the class keeps own-d
    EXPECT_EQ(TPicture::ClassForExtension("own-c"), nullptr);
    EXPECT_EQ(TPicture::ClassForExtension("own-d"), &readers::PcxClass());

    // The replacement must reach the picture as well as the list, or own-d would still open with
    // the PCX class.
    list.AddFormat("own-d", "", "", {}, true, readers::GifClass());
    EXPECT_EQ(TPicture::ClassForExtension("own-d"), &readers::GifClass());
    // Removal ignores case too, so OWN-D takes out the row added as own-d.
    list.RemoveFormat("OWN-D", readers::GifClass());
    EXPECT_EQ(TPicture::ClassForExtension("own-d"), nullptr) << "not back to the class it replaced";
}

// Test-only reader classes to watch the order in which content tests run.
std::vector<std::string>* askedLog = nullptr;
// Content tests are plain function pointers without state of their own, so they write to the log
// through askedLog, which must point to a live vector before either of them is called. The stream
// position is logged along with the answer to show where the test was asked to start.
bool AcceptsNothing(TStream& s) {
    askedLog->push_back("no@" + std::to_string(s.Position()));
    return false;
}
bool AcceptsEverything(TStream& s) {
    askedLog->push_back("yes@" + std::to_string(s.Position()));
    return true;
}
const TGraphicClass kNo{"TNo", &TVuvaradEzGraphic::Class, nullptr, &AcceptsNothing};
const TGraphicClass kYes{"TYes", &TVuvaradEzGraphic::Class, nullptr, &AcceptsEverything};
// Its parent is TBitmap rather than the reader base, so it must be passed over although its test
// would accept anything.
const TGraphicClass kYesButNotAReader{"TPlain", &TBitmap::Class, nullptr, &AcceptsEverything};

TEST(FormatRegistry, ContentIsAskedInRegistrationOrderOfReaderClassesOnly) {
    std::vector<std::string> log;
    askedLog = &log;
    TFileFormatList list;
    list.AddFormat("p", "", "", {}, false, kYesButNotAReader);
    list.AddFormat("n", "", "", {}, false, kNo);
    list.AddFormat("y", "", "", {}, false, kYes);
    list.AddFormat("n2", "", "", {}, false, kNo);  // same class: asked once
    TMemoryStream stream(std::vector<std::uint8_t>{1, 2, 3});
    // Starts away from 0, so a rewind before the content tests would show in the log as @0 instead
    // of @1.
    stream.SetPosition(1);
    // The plain class is registered first and would accept, yet kYes is the answer: only classes
    // derived from the reader base are asked, and the search ends at the first that accepts.
    EXPECT_EQ(list.ClassForContent(stream), &kYes);
    EXPECT_EQ(log, (std::vector<std::string>{"no@1", "yes@1"}));
    // The log is local to this test, so the pointer is cleared before it can dangle.
    askedLog = nullptr;
}

TEST(FormatRegistry, NoReaderClaimsAnUnknownFileAndAMissingFileCannotBeOpened) {
    TFileFormatList list;
    list.RegisterStartupFormats();
    test::TTempDir dir;
    // The name ends in bmp but the content is plain text, so a null answer shows that the
    // extension has no say here.
    const std::string name = dir.File("notes.bmp");
    test::WriteBytes(name, {'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(list.ClassForContent(name), nullptr);
    try {
        list.ClassForContent(dir.File("missing.png"));
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file " + dir.File("missing.png"));
    }
}

TEST(FormatRegistry, TheDrHaloClassNeverRecognisesContent) {
    TFileFormatList list;
    list.RegisterStartupFormats();
    const TGraphicClass& cut = readers::CutClass();
    TMemoryStream stream(std::vector<std::uint8_t>{0x10, 0, 0x08, 0, 0, 0, 0x03, 0x81, 0x05, 0x00});
    // Having no content test at all and having one that refuses are both accepted; the null check
    // also keeps the call from going through a null pointer.
    EXPECT_FALSE(cut.AcceptsStream != nullptr && cut.AcceptsStream(stream));
}

}  // namespace
}  // namespace velmora
