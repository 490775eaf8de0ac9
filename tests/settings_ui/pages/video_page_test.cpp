/*
 * Tests the video page: how the stored record type, codec, quality, sound and squeeze values and
 * the two product support switches decide the items, selections and enabled state of its lists and
 * radios, and which values apply writes to the settings store and the movie settings file. A table
 * covers loading and applying each combination; further tests follow the change handlers through
 * to apply, check that only the forced record type is stored before apply, and check the
 * support-site link on this page and in the wizard.
 */
#include "settings_pages/video_page.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "fileprops/movie_settings_file.h"
#include "pages_fixture.h"
#include "settings_pages/wizard.h"

namespace {

using namespace lp::settings_pages;
using namespace lp::settings_pages::video_ids;
using lp::test::dword;
using lp::test::putDword;
using lp::test::Store;

// One row: the stored inputs, what load should show, and what apply should store.
struct VideoCase {
  const char* description;
  uint32_t tl, phone, type, codec, quality, sound, squeezed;
  // After loading:
  std::vector<int> typeItems;
  int typeSelection;
  int codecSelection;
  bool codecEnabled;
  std::vector<int> qualityItems;
  int qualitySelection;
  bool radiosEnabled;
  // After Apply:
  int videoType, videoCodec, videoQuality, movieQuality, movieSqueezed;
};
void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.description; }

// With both switches off the type list holds kFourTypes; the TL switch adds 331 and 332 and the
// phone switch adds 335 and 336, as kAllTypes shows with both on.
const std::vector<int> kFourTypes{382, 381, 334, 337};
const std::vector<int> kAllTypes{331, 332, 382, 381, 334, 335, 336, 337};
// Codec 0 shows kMainQualities and codec 1 kBaseQualities; codec 2 drops the middle base item,
// leaving 322 and 324.
const std::vector<int> kMainQualities{384, 383, 390, 323};
const std::vector<int> kBaseQualities{322, 323, 324};

// Only the free type at the fourth position enables the codec and quality lists; MOVIE_QUALITY
// follows the codec, equal to VIDEO_QUALITY on codec 0 (2 stays 2), two above it on codec 1 (2
// gives 4, 4 gives 6), and 8 for quality 4 on codec 2, while MOVIE_SQUEEZED is 2 unsqueezed or 3
// squeezed.
const VideoCase kVideoCases[] = {
    {"quality 0 forces the free type among four", 0, 0, 2, 0, 0, 0, 0, kFourTypes, 3, 0, true,
     kMainQualities, 0, true, 7, 0, 0, 0, 2},
    {"381 shows 390 and stores quality 2", 0, 0, 3, 1, 2, 0, 0, kFourTypes, 1, 0, false,
     kMainQualities, 2, true, 3, 0, 2, 2, 2},
    {"382 main profile very high", 0, 0, 2, 0, 1, 0, 1, kFourTypes, 0, 0, false, kMainQualities,
     1, true, 2, 0, 1, 1, 3},
    {"334 main profile standard", 0, 0, 4, 0, 1, 0, 0, kFourTypes, 2, 0, false, kMainQualities,
     3, true, 4, 0, 3, 3, 2},
    {"331 with the player switch", 1, 1, 0, 0, 1, 0, 0, kAllTypes, 0, 1, false, kBaseQualities,
     0, true, 0, 1, 2, 4, 2},
    {"332 low bit rate", 1, 0, 1, 0, 1, 0, 0, {331, 332, 382, 381, 334, 337}, 1, 1, false,
     kBaseQualities, 2, true, 1, 1, 4, 6, 2},
    {"335 with the phone switch", 0, 1, 5, 0, 1, 0, 0, {382, 381, 334, 335, 336, 337}, 3, 1,
     false, kBaseQualities, 0, true, 5, 1, 2, 4, 2},
    {"336 low bit rate", 0, 1, 6, 0, 1, 0, 0, {382, 381, 334, 335, 336, 337}, 4, 1, false,
     kBaseQualities, 2, true, 6, 1, 4, 6, 2},
    {"a hidden row selects the first item", 0, 0, 0, 1, 1, 0, 0, kFourTypes, 0, 0, false,
     kMainQualities, 1, true, 2, 0, 1, 1, 2},
    {"free type, 339 and quality 2 select 322", 0, 0, 7, 1, 2, 0, 0, kFourTypes, 3, 1, true,
     kBaseQualities, 0, true, 7, 1, 2, 4, 2},
    {"free type, 390 under 338", 0, 0, 7, 0, 2, 0, 0, kFourTypes, 3, 0, true, kMainQualities, 2,
     true, 7, 0, 2, 2, 2},
    {"free type, 14032 low bit rate is never squeezed", 0, 0, 7, 2, 4, 2, 1, kFourTypes, 3, 2,
     true, {322, 324}, 1, false, 7, 2, 4, 8, 2},
};

class VideoPageTable : public testing::TestWithParam<VideoCase> {};

TEST_P(VideoPageTable, LoadsTheControlsAndAppliesEveryValue) {
  const VideoCase& c = GetParam();
  lp::test::ScopedRoot root;
  // The support switches decide which record types are listed.
  putDword(Store::Product, "ENABLE_TL_SUPPORT", c.tl);
  putDword(Store::Product, "ENABLE_MOBILE_PHONE_SUPPORT", c.phone);
  putDword(Store::Settings, "VIDEO_RECORD_TYPE", c.type);
  putDword(Store::Settings, "VIDEO_CODEC", c.codec);
  putDword(Store::Settings, "VIDEO_QUALITY", c.quality);
  putDword(Store::Settings, "VIDEO_SOUND", c.sound);
  putDword(Store::Settings, "VIDEO_SQUEEZED", c.squeezed);

  lp::test::RecordingPageContext context;
  VideoPagePresenter page(context.context());
  page.load();
  EXPECT_EQ(page.control(kOutputType).items, c.typeItems);
  EXPECT_EQ(page.control(kOutputType).selection, c.typeSelection);
  EXPECT_EQ(page.control(kCodec).items, (std::vector<int>{338, 339, 14032}));
  EXPECT_EQ(page.control(kCodec).selection, c.codecSelection);
  EXPECT_EQ(page.control(kCodec).enabled, c.codecEnabled);
  EXPECT_EQ(page.control(kCodecLabel).enabled, c.codecEnabled);
  EXPECT_EQ(page.control(kQuality).items, c.qualityItems);
  EXPECT_EQ(page.control(kQuality).selection, c.qualitySelection);
  EXPECT_EQ(page.control(kQuality).enabled, c.codecEnabled);
  EXPECT_EQ(page.control(kNotSqueezed).enabled, c.radiosEnabled);
  EXPECT_EQ(page.control(kSound).items, (std::vector<int>{208, 206, 207}));
  EXPECT_EQ(page.control(kSound).selection, int(c.sound));

  ASSERT_TRUE(page.apply());
  EXPECT_EQ(dword(Store::Settings, "VIDEO_RECORD_TYPE"), c.videoType);
  EXPECT_EQ(dword(Store::Settings, "VIDEO_CODEC"), c.videoCodec);
  EXPECT_EQ(dword(Store::Settings, "VIDEO_QUALITY"), c.videoQuality);
  // VIDEO_SQUEEZED is stored two below MOVIE_SQUEEZED, so 2 gives 0 and 3 gives 1.
  EXPECT_EQ(dword(Store::Settings, "VIDEO_SQUEEZED"), c.movieSqueezed - 2);
  EXPECT_EQ(dword(Store::Settings, "VIDEO_SOUND"), c.sound);
  EXPECT_EQ(dword(Store::Settings, "MOVIE_QUALITY"), c.movieQuality);
  EXPECT_EQ(dword(Store::Settings, "MOVIE_SOUND"), c.sound);
  EXPECT_EQ(dword(Store::Settings, "MOVIE_SQUEEZED"), c.movieSqueezed);
  fileprops::MovieSettings ini;
  // Apply also writes the movie settings file with the same quality, sound and squeeze.
  ASSERT_TRUE(fileprops::readMovieSettingsFile(ini));
  EXPECT_EQ(ini.quality, c.movieQuality);
  EXPECT_EQ(ini.sound, int(c.sound));
  EXPECT_EQ(ini.squeezed, c.movieSqueezed);
}

INSTANTIATE_TEST_SUITE_P(Rows, VideoPageTable, testing::ValuesIn(kVideoCases));

TEST(VideoPage, ChoosingTheFreeTypeAndMpeg4LowBitRateStoresProfile8Unsqueezed) {
  lp::test::ScopedRoot root;
  putDword(Store::Settings, "VIDEO_RECORD_TYPE", 3);
  putDword(Store::Settings, "VIDEO_QUALITY", 2);
  putDword(Store::Settings, "VIDEO_SQUEEZED", 1);
  lp::test::RecordingPageContext context;
  VideoPagePresenter page(context.context());
  page.load();
  // Choosing the free type enables the codec list.
  page.onOutputTypeChanged(3);  // 337, the fourth item
  EXPECT_TRUE(page.control(kCodec).enabled);
  // Codec 2 narrows the qualities to two and forces the unsqueezed radio, disabling the squeezed
  // one.
  page.onCodecChanged(2);
  EXPECT_EQ(page.control(kQuality).items, (std::vector<int>{322, 324}));
  EXPECT_FALSE(page.control(kSqueezed).enabled);
  EXPECT_TRUE(page.control(kNotSqueezed).checked);
  // Quality position 1, item 324, stores VIDEO_QUALITY 4, which codec 2 turns into MOVIE_QUALITY
  // 8.
  page.onQualityChanged(1);
  page.control(kSound).selection = 1;
  ASSERT_TRUE(page.apply());
  EXPECT_EQ(dword(Store::Settings, "VIDEO_RECORD_TYPE"), 7);
  EXPECT_EQ(dword(Store::Settings, "VIDEO_QUALITY"), 4);
  EXPECT_EQ(dword(Store::Settings, "MOVIE_QUALITY"), 8);
  EXPECT_EQ(dword(Store::Settings, "MOVIE_SQUEEZED"), 2);
  EXPECT_EQ(dword(Store::Settings, "MOVIE_SOUND"), 1);  // 206 "Mono"
}

TEST(VideoPage, ChangesWithoutApplyStoreNothingButTheForcedFreeType) {
  lp::test::ScopedRoot root;
  putDword(Store::Settings, "VIDEO_RECORD_TYPE", 2);
  putDword(Store::Settings, "VIDEO_QUALITY", 0);
  lp::test::RecordingPageContext context;
  VideoPagePresenter page(context.context());
  page.load();
  // Quality 0 makes load itself store the free type, 7.
  EXPECT_EQ(dword(Store::Settings, "VIDEO_RECORD_TYPE"), 7);
  const auto before = lp::test::snapshot(Store::Settings);
  page.onOutputTypeChanged(1);
  page.onSqueezed(true);
  page.control(kSound).selection = 2;
  EXPECT_EQ(lp::test::snapshot(Store::Settings), before);
  // MOVIE_QUALITY reads -1 as when never written, so load alone does not write it.
  EXPECT_EQ(dword(Store::Settings, "MOVIE_QUALITY"), -1);
}

// "Support site" on the video page and in the wizard: the browser is asked off the UI thread
// (inside runBlocking); when none takes the address, a message names it for copying.
TEST(VideoPage, SupportSiteWithoutABrowserShowsTheAddress) {
  lp::test::ScopedRoot root;
  lp::test::loadProgramStrings();
  lp::reg::Key::create(lp::reg::Hive::LocalMachine, fileprops::kProductKeyPath)
      .writeString("SUPPORT_SITE_ADDRESS", "https://support.example.test/lp3/");
  for (const bool wizard : {false, true}) {
    for (const bool browser : {true, false}) {
      SCOPED_TRACE(testing::Message() << (wizard ? "wizard" : "video page") << ", browser " << browser);
      std::vector<std::string> opened, shown;
      bool blocking = false;
      PageContext context;
      // The flag is set only while the wait runs, letting openUrl check that it is called inside
      // runBlocking and showText that it is called outside.
      context.runBlocking = [&](const std::function<void()>& wait) {
        blocking = true;
        wait();
        blocking = false;
      };
      context.openUrl = [&](const std::string& url) {
        EXPECT_TRUE(blocking);
        opened.push_back(url);
        // The return value tells the page whether a browser took the address.
        return browser;
      };
      context.showText = [&](const std::string& text, unsigned) {
        EXPECT_FALSE(blocking);
        shown.push_back(text);
        return kIdOk;
      };
      if (wizard) {
        WizardPresenter(context).onSupportSite();
      } else {
        VideoPagePresenter(context).onSupportSite();
      }
      EXPECT_EQ(opened, std::vector<std::string>{"https://support.example.test/lp3/"});
      if (browser) {
        EXPECT_TRUE(shown.empty());
      } else {
        ASSERT_EQ(shown.size(), 1u);
        // The message is string 15782 with the address filled in.
        EXPECT_EQ(QString::fromStdString(shown[0]),
                  lp::resString(15782).arg(QStringLiteral("https://support.example.test/lp3/")));
      }
    }
  }
}

}  // namespace
