/*
 * Tests the save-folder page and the photo settings page. The save-folder tests make two folders
 * with fixed modes, one readable by others and one not, then drive choosing, typing and apply as
 * admin and non-admin, reading SAVE_FOLDER straight from the utilities key. The photo tests cover
 * recommendedSize parsing, how a stored IMG_PERCENT is brought into range for display, and what
 * apply stores for each size type.
 */
#include "settings_pages/photo_page.h"
#include "settings_pages/save_folder_page.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <ostream>

#include "pages_fixture.h"
#include "platform/resources.h"
#include "settings/settings_store.h"

namespace {

namespace fs = std::filesystem;
using namespace lp::settings_pages;
using lp::test::dword;
using lp::test::putDword;
using lp::test::Store;

// The stored bytes become a string cut at the first NUL through c_str(), so a stored terminator
// does not end up in the compared text.
std::string savedFolder() {
  lp::reg::Value value;
  lp::test::keyOf(Store::Utilities).read("SAVE_FOLDER", value);
  return std::string(value.data.begin(), value.data.end()).c_str();
}

// root is made 0755 so others can pass through it; open at 0755 is readable by all, closed at 0700
// only by its owner.
struct SaveFolderTest : testing::Test {
  lp::test::ScopedRoot root;
  lp::test::RecordingPageContext recorder;
  std::optional<std::string> picked;
  fs::path open = root.path() / "open";
  fs::path closed = root.path() / "closed";

  void SetUp() override {
    fs::create_directories(open);
    fs::create_directories(closed);
    ::chmod(root.path().c_str(), 0755);
    ::chmod(open.c_str(), 0755);
    ::chmod(closed.c_str(), 0700);
  }
  PageContext context() {
    PageContext c = recorder.context();
    c.pickFolder = [this](int, int) { return picked; };
    return c;
  }
};

// The chooser refuses / and a folder others cannot read, keeping the shown text and raising
// kFolderRefused each time; an open folder is taken and apply stores it.
TEST_F(SaveFolderTest, ChooserRefusesTheRootFirstThenFoldersOthersCannotRead) {
  SaveFolderPagePresenter page(context());
  page.load();
  const std::string shown = page.control(save_folder_ids::kFolder).text;
  for (const fs::path& refused : {fs::path("/"), closed}) {
    picked = refused.string();
    page.onChoose();
    EXPECT_EQ(page.control(save_folder_ids::kFolder).text, shown);
    EXPECT_EQ(recorder.messages.back().first, save_folder_ids::kFolderRefused);
  }
  picked = open.string();
  page.onChoose();
  EXPECT_EQ(page.control(save_folder_ids::kFolder).text, open.string());
  page.control(save_folder_ids::kConvertedCheck).checked = true;
  ASSERT_TRUE(page.apply());
  EXPECT_EQ(savedFolder(), open.string());
}

// A typed folder gets the same checks at apply: a refusal fails apply and stores nothing, not even
// the converted-check box changed in the same session.
TEST_F(SaveFolderTest, ATypedFolderIsTestedAndARefusalStoresNothingOfThePage) {
  putDword(Store::Settings, "MOVIE_CONVERTED_CHECK", 1);  // stored inverted: shown unchecked
  SaveFolderPagePresenter page(context());
  page.load();
  const std::string before = savedFolder();
  page.control(save_folder_ids::kConvertedCheck).checked = true;
  for (const std::string& typed : {std::string("/"), closed.string()}) {
    page.control(save_folder_ids::kFolder).text = typed;
    EXPECT_FALSE(page.apply()) << typed;
    EXPECT_EQ(savedFolder(), before);
    // Still 1 after each refusal, so the box change was not written.
    EXPECT_EQ(dword(Store::Settings, "MOVIE_CONVERTED_CHECK"), 1);
  }
}

// For a non-admin the chooser and edit are disabled and onChoose raises nothing; apply keeps a
// folder set elsewhere after load instead of writing the edit's text.
TEST_F(SaveFolderTest, OthersCannotChooseAndOkKeepsAFolderChangedBehindThePage) {
  recorder.admin = false;
  SaveFolderPagePresenter page(context());
  page.load();
  EXPECT_FALSE(page.control(save_folder_ids::kChoose).enabled);
  EXPECT_FALSE(page.control(save_folder_ids::kFolder).enabled);
  picked = open.string();
  page.onChoose();
  SetSaveFolder(open.string().c_str());
  page.control(save_folder_ids::kFolder).text = closed.string();
  ASSERT_TRUE(page.apply());
  EXPECT_EQ(savedFolder(), open.string());
  EXPECT_TRUE(recorder.messages.empty());
}

// Text, its position in the list, and the expected width and height.
struct SizeCase {
  const char* text;
  int position, width, height;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.text << " at " << c.position; }

class RecommendedSizeTable : public testing::TestWithParam<SizeCase> {};

// recommendedSize reads both numbers from the text: "640x480" gives 640 by 480, spaces around the
// x are allowed, and empty text gives 0 by 0.
TEST_P(RecommendedSizeTable, TakesTheDigitCountsOfItsPosition) {
  const SizeCase& c = GetParam();
  const PhotoSize size = recommendedSize(c.text, c.position);
  EXPECT_EQ(size.width, c.width);
  EXPECT_EQ(size.height, c.height);
}

INSTANTIATE_TEST_SUITE_P(Texts, RecommendedSizeTable,
                         testing::Values(SizeCase{"640x480", 3, 640, 480},
                                         SizeCase{"768x1024", 6, 768, 1024},
                                         SizeCase{"1024x768", 7, 1024, 768},
                                         SizeCase{"320 x 240", 0, 320, 240},
                                         SizeCase{"", 0, 0, 0}));

struct PercentCase {
  int64_t stored;  // IMG_PERCENT, -1 none
  const char* shown;
};
void PrintTo(const PercentCase& c, std::ostream* os) { *os << "IMG_PERCENT " << c.stored; }

class PhotoPercentTable : public testing::TestWithParam<PercentCase> {};

// The shown percentage is held to 1..100: a stored 0 shows 1, 250 shows 100, and no stored value
// shows 100.
TEST_P(PhotoPercentTable, ShowsThePercentageInsideTheRange) {
  lp::test::ScopedRoot root;
  // A -1 in the table leaves IMG_PERCENT unwritten.
  if (GetParam().stored >= 0) putDword(Store::Settings, "IMG_PERCENT", uint32_t(GetParam().stored));
  lp::test::RecordingPageContext recorder;
  PhotoPagePresenter page(recorder.context());
  page.load();
  EXPECT_EQ(page.control(photo_ids::kPercent).text, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Stored, PhotoPercentTable,
                         testing::Values(PercentCase{0, "1"}, PercentCase{250, "100"},
                                         PercentCase{-1, "100"}, PercentCase{40, "40"}));

struct PhotoPageTest : testing::Test {
  lp::test::ScopedRoot root;
  lp::test::RecordingPageContext recorder;
  void SetUp() override {
    lp::test::loadProgramStrings();
  }
};

// With the percentage type, "0" is refused with kBadPercent and nothing is stored, so IMG_TYPE
// stays absent. Switching to the recommended type disables the percentage field, so the same text
// no longer blocks apply; list position 7 stores 1024 by 768, and IMG_PERCENT is stored as 0.
TEST_F(PhotoPageTest, ABadPercentageRefusesOnlyForThePercentageType) {
  PhotoPagePresenter page(recorder.context());
  page.load();
  EXPECT_TRUE(page.control(photo_ids::kCapability).checked);  // missing: checked
  EXPECT_FALSE(page.control(photo_ids::kRecommended).enabled);
  page.control(photo_ids::kPercent).text = "0";
  EXPECT_FALSE(page.apply());
  EXPECT_EQ(recorder.messages.at(0).first, photo_ids::kBadPercent);
  EXPECT_EQ(dword(Store::Settings, "IMG_TYPE"), -1);

  page.onType(true);
  EXPECT_FALSE(page.control(photo_ids::kPercent).enabled);
  page.control(photo_ids::kRecommended).selection = 7;
  page.control(photo_ids::kQuality).selection = 3;
  ASSERT_TRUE(page.apply());
  EXPECT_EQ(dword(Store::Settings, "IMG_TYPE"), 1);
  EXPECT_EQ(dword(Store::Settings, "IMG_PERCENT"), 0);
  EXPECT_EQ(dword(Store::Settings, "IMG_RECOMMAND"), 7);
  EXPECT_EQ(dword(Store::Settings, "IMG_WIDTH"), 1024);
  EXPECT_EQ(dword(Store::Settings, "IMG_HEIGHT"), 768);
  EXPECT_EQ(dword(Store::Settings, "IMG_QUALITY"), 3);
  EXPECT_EQ(dword(Store::Settings, "IMG_CAPABILITY"), 1);
}

}  // namespace
