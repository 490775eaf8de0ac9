/*
 * Tests the setup wizard, which goes from a device choice through a picture choice, or a codec and
 * quality on the custom path, to a confirmation page and then writes the video settings.
 * WizardTest turns both product support switches on so all four devices are listed, and walk()
 * drives a wizard to the confirmation page with one row's choices. The table then checks what the
 * final Next writes to the settings store and movie settings file for each device and choice, and
 * the other tests check cancelling and the device list with the switches off.
 */
#include "settings_pages/wizard.h"

#include <gtest/gtest.h>

#include <ostream>

#include "fileprops/movie_settings_file.h"
#include "pages_fixture.h"
#include "platform/resources.h"

namespace {

using namespace lp::settings_pages;
using namespace lp::settings_pages::wizard_ids;
using lp::test::dword;
using lp::test::putDword;
using lp::test::Store;

struct WizardCase {
  const char* description;
  int device;      // position in the list (all four devices shown)
  int choice;      // picture choice, or codec on the custom path
  int quality;     // quality position on the custom path
  int recordType, codec, videoQuality, movieQuality, transcodeAll, addToList;
};
void PrintTo(const WizardCase& c, std::ostream* os) { *os << c.description; }

// Device 0 sets TRANSCODE_ALL 1 and no adding to the list, the other devices the reverse, and the
// custom device always stores type 7.
const WizardCase kWizardCases[] = {
    {"player, fit", 0, 0, -1, 0, 1, 2, 4, 1, 0},
    {"player, original size", 0, 1, -1, 1, 1, 4, 6, 1, 0},
    {"HVX screen size", 1, 0, -1, 2, 0, 1, 1, 0, 1},
    {"HVX wallpaper", 1, 1, -1, 3, 0, 2, 2, 0, 1},
    {"HVX original size", 1, 2, -1, 4, 0, 3, 3, 0, 1},
    {"phone, fit", 2, 0, -1, 5, 1, 2, 4, 0, 1},
    {"phone, original size", 2, 1, -1, 6, 1, 4, 6, 0, 1},
    {"custom, main profile 390", 3, 0, 2, 7, 0, 2, 2, 0, 1},
    {"custom, MPEG-4 low bit rate", 3, 2, 1, 7, 2, 4, 8, 0, 1},
};

struct WizardTest : testing::Test {
  lp::test::ScopedRoot root;
  lp::test::RecordingPageContext recorder;
  void SetUp() override {
    lp::test::loadProgramStrings();
    putDword(Store::Product, "ENABLE_TL_SUPPORT", 1);
    putDword(Store::Product, "ENABLE_MOBILE_PHONE_SUPPORT", 1);
  }
  // Walks to the confirmation page with the case's choices.
  static void walk(WizardPresenter& wizard, const WizardCase& c) {
    // Back is disabled on the first page, and Next stays disabled on the device page until a
    // device is chosen.
    wizard.start();
    EXPECT_FALSE(wizard.backEnabled());
    wizard.goNext();
    EXPECT_FALSE(wizard.nextEnabled());
    wizard.onDeviceSelection(c.device);
    wizard.goNext();
    ASSERT_EQ(wizard.page(), kPictureOrSettings);
    // A negative quality marks a picture row; the custom path instead starts with codec position 2
    // and its two qualities before the row's codec and quality are set.
    if (c.quality < 0) {
      wizard.control(kChoice).selection = c.choice;
    } else {
      EXPECT_EQ(wizard.control(kChoice).selection, 2);  // 14032 first
      EXPECT_EQ(wizard.control(kQuality).items, (std::vector<int>{322, 324}));
      wizard.onCodecChanged(c.choice);
      wizard.control(kQuality).selection = c.quality;
    }
    wizard.goNext();
    ASSERT_EQ(wizard.page(), kConfirmation);
  }
};

class WizardTable : public WizardTest, public testing::WithParamInterface<WizardCase> {};

TEST_P(WizardTable, FinishWritesTheValuesOfTheChosenRow) {
  const WizardCase& c = GetParam();
  WizardPresenter wizard(recorder.context());
  walk(wizard, c);
  // The summary includes the picture ratio and ends with whether items are added to the list.
  EXPECT_TRUE(wizard.summary().contains("[4 : 3]"));
  EXPECT_TRUE(wizard.summary().endsWith(c.addToList ? " on" : " off"));
  EXPECT_EQ(dword(Store::Settings, "VIDEO_RECORD_TYPE"), -1);  // nothing before Next
  // Next on the confirmation page writes every value and shows the finish page.
  wizard.goNext();
  EXPECT_TRUE(wizard.applied());
  EXPECT_TRUE(wizard.finishShown());
  EXPECT_TRUE(wizard.finishOrCancel());
  EXPECT_EQ(dword(Store::Settings, "VIDEO_RECORD_TYPE"), c.recordType);
  EXPECT_EQ(dword(Store::Settings, "VIDEO_CODEC"), c.codec);
  EXPECT_EQ(dword(Store::Settings, "VIDEO_QUALITY"), c.videoQuality);
  EXPECT_EQ(dword(Store::Settings, "VIDEO_SQUEEZED"), 0);
  EXPECT_EQ(dword(Store::Settings, "TRANSCODE_ALL"), c.transcodeAll);
  EXPECT_EQ(dword(Store::Settings, "RSS_ADDTO_LLIST"), c.addToList);
  EXPECT_EQ(dword(Store::Settings, "MOVIE_QUALITY"), c.movieQuality);
  EXPECT_EQ(dword(Store::Settings, "MOVIE_SOUND"), 0);
  EXPECT_EQ(dword(Store::Settings, "MOVIE_SQUEEZED"), 2);
  fileprops::MovieSettings ini;
  ASSERT_TRUE(fileprops::readMovieSettingsFile(ini));
  EXPECT_EQ(ini.quality, c.movieQuality);
  wizard.goBack();
  EXPECT_EQ(wizard.page(), kFinish);  // no way back once written
}

INSTANTIATE_TEST_SUITE_P(Rows, WizardTable, testing::ValuesIn(kWizardCases));

TEST_F(WizardTest, CancelBeforeTheConfirmationLeavesTheStoreAsOpened) {
  WizardPresenter wizard(recorder.context());
  wizard.start();
  wizard.goNext();
  // Snapshot taken once the wizard is open, then compared after walking to confirmation and going
  // back.
  const auto opened = lp::test::snapshot(Store::Settings);
  walk(wizard, kWizardCases[8]);
  wizard.goBack();
  EXPECT_EQ(wizard.page(), kPictureOrSettings);
  // Cancelling reports false and leaves the store as it was.
  EXPECT_FALSE(wizard.finishOrCancel());
  EXPECT_EQ(lp::test::snapshot(Store::Settings), opened);
}

TEST_F(WizardTest, DevicesFollowTheSupportSwitchesAndHvxShowsItsNote) {
  putDword(Store::Product, "ENABLE_TL_SUPPORT", 0);
  putDword(Store::Product, "ENABLE_MOBILE_PHONE_SUPPORT", 0);
  WizardPresenter wizard(recorder.context());
  wizard.start();
  wizard.goNext();
  // With both switches off only two devices remain.
  EXPECT_EQ(wizard.control(kDeviceList).items, (std::vector<int>{326, 328}));
  wizard.onDeviceSelection(0);
  EXPECT_TRUE(wizard.nextEnabled());
  wizard.goNext();
  // Choosing the first remaining device shows the HVX note and three picture choices.
  EXPECT_TRUE(wizard.hvxNoteShown());
  EXPECT_EQ(wizard.control(kChoice).items, (std::vector<int>{385, 386, 330}));
}

}  // namespace
