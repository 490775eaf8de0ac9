// The texts that name a setting's value say what that value really does: each family's texts,
// by value, next to the parameter the value stands for in the program's own tables (the
// conversion profiles, the output-type table, the feed schedule, the picture fits).
#include <gtest/gtest.h>

#include <QFile>

#include <array>
#include <cstdlib>
#include <vector>

#include "clipkit/quality_profiles.h"
#include "fileprops/FileInfo.h"
#include "feed_tray/schedule.h"
#include "platform/resources.h"
#include "settings/settings_store.h"
#include "settings_dialog/page_view.h"
#include "settings_pages/feed_page.h"
#include "settings_pages/transfer_pages.h"
#include "settings_pages/video_page.h"
#include "settings_pages/video_tables.h"
#include "settings_pages/wizard.h"
#include "test_support.h"
#include "video/model/conversion_rules.h"
#include "video/model/texts.h"

namespace {

namespace sp = lp::settings_pages;

class TextsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!lp::appResources())
      lp::setAppResources(lp::ResourceBundle::load("LumaportRes", std::getenv("LP_TEST_BIN_DIR")));
  }
  lp::test::ScopedRoot root_;
};

QString line(const QString& box, int index) { return box.split(QStringLiteral("\r\n")).value(index); }

// The conversion profiles a quality name stands for: every codec that offers it.
std::vector<const clipkit::QualityProfile*> profilesOfQuality(int qualityName) {
  std::vector<const clipkit::QualityProfile*> found;
  for (size_t codec = 0; codec < sp::kCodecQualities.size(); ++codec)
    for (size_t position = 0; position < sp::kCodecQualities[codec].size(); ++position)
      if (sp::qualityValueName(sp::kCodecQualities[codec][position]) == qualityName)
        found.push_back(clipkit::qualityProfile(sp::kMovieQuality[codec][position]));
  return found;
}

// VIDEO_QUALITY: the quality names of Settings and the wizard, the video page's quality line,
// and the video rate and frame rate of the profile the value converts with on every codec.
TEST_F(TextsTest, EachQualityNamesTheRateItsProfilesConvertAt) {
  struct Case {
    int value, nameId, boxId;
    const char* text;
    uint32_t videoKbps, fps;
  } cases[] = {
      {0, 384, 388, "Highest (3 Mbps)", 3000, 30},
      {1, 383, 387, "Very high (1 Mbps)", 1000, 30},
      {2, 322, 14033, "High (768 kbps)", 768, 30},
      {3, 323, 14034, "Standard (384 kbps)", 384, 30},
      {4, 324, 14035, "Low (384 kbps, 15 fps)", 384, 15},
  };
  std::array<QString, 5> names;
  LoadVideoQualityNames(names);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sp::kQualityNames[size_t(c.value)], c.nameId);
    EXPECT_EQ(names[size_t(c.value)], c.text);
    EXPECT_EQ(lp::resString(c.boxId), c.text);
    EXPECT_EQ(line(lp::video::SettingsBoxText(0, c.value, 0, 0), 1), c.text);
    const auto profiles = profilesOfQuality(c.nameId);
    EXPECT_FALSE(profiles.empty());
    for (const clipkit::QualityProfile* p : profiles) {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->nominalVideoKbps, c.videoKbps) << p->name;
      EXPECT_EQ(p->nominalFps, c.fps) << p->name;
    }
  }
  // The Main Profile's combo shows quality 2 under its own id: the same words.
  EXPECT_EQ(lp::resString(sp::kMainHighQuality), lp::resString(322));
}

// MOVIE_QUALITY: the profile line of the video page names the profile's codec and rate.
TEST_F(TextsTest, EachProfileLineNamesItsCodecAndRate) {
  struct Case {
    int profile;
    const char* text;
    clipkit::VideoKind kind;
    uint32_t videoKbps;
  } cases[] = {
      {0, "H.264 Main, highest quality (3 Mbps)", clipkit::VideoKind::AvcMain, 3000},
      {1, "H.264 Main, very high quality (1 Mbps)", clipkit::VideoKind::AvcMain, 1000},
      {2, "H.264 Main, high quality (768 kbps)", clipkit::VideoKind::AvcMain, 768},
      {3, "H.264 Main, standard quality (384 kbps)", clipkit::VideoKind::AvcMain, 384},
      {4, "H.264 Baseline, high quality (768 kbps)", clipkit::VideoKind::AvcBaseline, 768},
      {5, "H.264 Baseline, standard quality (384 kbps)", clipkit::VideoKind::AvcBaseline, 384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(line(lp::video::ProfileBoxText(c.profile, 0, 2), 0), c.text);
    const clipkit::QualityProfile* p = clipkit::qualityProfile(c.profile);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, c.kind);
    EXPECT_EQ(p->nominalVideoKbps, c.videoKbps);
  }
}

// VIDEO_RECORD_TYPE: each output type's name, the device group and codec its row sets, the
// quality it fixes, when it is shown, and the wizard's choice that leads to the same row.
TEST_F(TextsTest, EachOutputTypeNamesTheDeviceAndCodecItsRowSets) {
  struct Case {
    int typeId;
    const char* text;
    int deviceGroup;
    const char* device;
    int codec;
    const char* codecText;
    int quality;
    sp::ShownWhen shown;
    int pictureChoice;
    const char* pictureText;
  } cases[] = {
      {331, "Tapeling video player: H.264 Baseline, high", 325, "Tapeling video player", 339,
       "H.264 Baseline Profile", 322, sp::ShownWhen::TlSupport, 329, "Best picture (larger files)"},
      {332, "Tapeling video player: H.264 Baseline, low", 325, "Tapeling video player", 339,
       "H.264 Baseline Profile", 324, sp::ShownWhen::TlSupport, 330, "Smaller files (less detail)"},
      {382, "HVX: H.264 Main, very high", 326, "HVX", 338, "H.264 Main Profile", 383,
       sp::ShownWhen::Always, 385, "HVX screen size (480 x 272)"},
      {381, "HVX: H.264 Main, high", 326, "HVX", 338, "H.264 Main Profile", 322,
       sp::ShownWhen::Always, 386, "HVX wallpaper size (320 x 240)"},
      {334, "HVX: H.264 Main, standard", 326, "HVX", 338, "H.264 Main Profile", 323,
       sp::ShownWhen::Always, 330, "Smaller files (less detail)"},
      {335, "Mobile phone: H.264 Baseline, high", 327, "Mobile phone", 339, "H.264 Baseline Profile",
       322, sp::ShownWhen::MobilePhoneSupport, 329, "Best picture (larger files)"},
      {336, "Mobile phone: H.264 Baseline, low", 327, "Mobile phone", 339, "H.264 Baseline Profile",
       324, sp::ShownWhen::MobilePhoneSupport, 330, "Smaller files (less detail)"},
      {337, "Other device: codec and quality of your choice", 328, "Other device", 0, "", 0,
       sp::ShownWhen::Always, 0, ""},
  };
  std::array<QString, 8> names;
  LoadVideoRecordTypeNames(names);
  for (size_t row = 0; row < std::size(cases); ++row) {
    const Case& c = cases[row];
    SCOPED_TRACE(c.text);
    const sp::OutputTypeRow& type = sp::kOutputTypes[row];
    EXPECT_EQ(type.outputType, c.typeId);
    EXPECT_EQ(names[row], c.text);
    EXPECT_EQ(type.deviceGroup, c.deviceGroup);
    EXPECT_EQ(lp::resString(type.deviceGroup), c.device);
    EXPECT_EQ(type.codec, c.codec);
    if (c.codec) {
      EXPECT_EQ(lp::resString(c.codec), c.codecText);
    }
    EXPECT_EQ(type.quality, c.quality);
    EXPECT_EQ(type.shownWhen, c.shown);
    // The wizard writes this row for this device and picture choice, with the same codec and
    // quality, so that its summary and Settings name the same choice.
    const sp::WizardDeviceRow& wizard = sp::kWizardDeviceTable[row];
    EXPECT_EQ(wizard.device, c.deviceGroup);
    EXPECT_EQ(wizard.pictureChoice, c.pictureChoice);
    if (c.pictureChoice) {
      EXPECT_EQ(lp::resString(c.pictureChoice), c.pictureText);
    }
    EXPECT_EQ(wizard.codec, c.codec);
    EXPECT_EQ(wizard.quality, c.quality);
  }
}

// RSS_UPDATE_INTERVAL: the feed page's schedule choices and the interval FeedTray waits.
TEST_F(TextsTest, EachScheduleChoiceNamesTheIntervalFeedTrayWaits) {
  struct Case {
    int stringId;
    const char* text;
    int64_t seconds;
  } cases[] = {
      {105, "Every hour", 3600},       {106, "Every 3 hours", 3 * 3600},
      {171, "Every 12 hours", 12 * 3600}, {274, "Once a day", 24 * 3600},
      {275, "Every 3 days", 72 * 3600}, {276, "Once a week", 7 * 24 * 3600},
  };
  sp::FeedPagePresenter page{sp::PageContext{}};
  page.load();
  const std::vector<int>& items = page.control(sp::feed_ids::kInterval).items;
  ASSERT_EQ(items.size(), std::size(cases));
  for (uint32_t position = 0; position < std::size(cases); ++position) {
    const Case& c = cases[position];
    SCOPED_TRACE(c.text);
    EXPECT_EQ(items[position], c.stringId);
    EXPECT_EQ(lp::resString(c.stringId), c.text);
    EXPECT_EQ(lp::feedtray::UpdateIntervalSeconds(position), c.seconds);
  }
}

// VIDEO_SQUEEZED: one wording per fit on the Settings radio, both lines of the video page and
// in the help, next to the MOVIE_SQUEEZED value the converter fits the picture by (2 letterbox,
// 3 crop to fill).
TEST_F(TextsTest, EachPictureFitHasOneWordingEverywhere) {
  struct Case {
    bool squeezed;
    int radio;
    const char* text;
    uint32_t movieSqueezed;
  } cases[] = {
      {false, sp::video_ids::kNotSqueezed, "Show the whole picture (black bars)", 2},
      {true, sp::video_ids::kSqueezed, "Fill the screen (edges cut off)", 3},
  };
  QFile help(QString::fromUtf8(std::getenv("LP_SOURCE_DIR")) + "/res/data/help/lumaport3.html");
  ASSERT_TRUE(help.open(QIODevice::ReadOnly));
  const QString helpText = QString::fromUtf8(help.readAll());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lp::settings_dialog::controlCaption(c.radio), c.text);
    EXPECT_EQ(line(lp::video::SettingsBoxText(0, 0, c.squeezed ? 1 : 0, 0), 2), c.text);
    EXPECT_EQ(line(lp::video::ProfileBoxText(0, 0, int(c.movieSqueezed)), 1), c.text);
    EXPECT_TRUE(helpText.contains(c.text));
    sp::VideoPagePresenter page{sp::PageContext{}};
    page.load();
    page.onSqueezed(c.squeezed);
    ASSERT_TRUE(page.apply());
    uint32_t stored = 0;
    fileprops::CFileInfo info;
    auto key = info.GetRegCurrentUserHandleVersion();
    EXPECT_EQ(info.GetRegCurrentUser(key, "MOVIE_SQUEEZED", &stored), 0);
    info.CloseRegKeyHandle(key);
    EXPECT_EQ(stored, c.movieSqueezed);
  }
  // The wizard writes the first fit, and its summary names it.
  EXPECT_TRUE(lp::resString(304).contains(cases[0].text));
}

// TRANSCODE_ALL: the Settings radio and the wizard summary of each value, next to what the value
// does to an MP4 that we did not convert and a device that plays it (no device object: played).
TEST_F(TextsTest, EachTranscodeAllChoiceSaysWhichFilesAreConverted) {
  struct Case {
    uint32_t value;
    int radio;
    const char* text;
    int summaryId;
    const char* summary;
    bool playableMp4Converted;
  } cases[] = {
      {0, sp::transfer_ids::kConvertEveryFile, "Convert every file", 320, "Every file is converted.\n", true},
      {1, sp::transfer_ids::kConvertUnplayable, "Convert only files the device cannot play", 321,
       "Only files the device cannot play are converted.\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lp::settings_dialog::controlCaption(c.radio), c.text);
    EXPECT_EQ(lp::resString(c.summaryId), c.summary);
    sp::TransferPagePresenter page{sp::PageContext{}};
    page.load();
    page.onTranscodeAll(c.value != 0);
    EXPECT_TRUE(page.control(c.radio).checked);
    ASSERT_TRUE(page.apply());
    uint32_t stored = 2;
    GetTranscodeAll(&stored);
    EXPECT_EQ(stored, c.value);
    EXPECT_EQ(lp::video::IsTranscodeAllOff(), c.value == 0);
    const lp::video::DeviceDecisionSettings settings{lp::video::IsTranscodeAllOff(), 0, nullptr};
    EXPECT_EQ(lp::video::NeedsConversionForDevice(settings, 0, "/clips/camera.mp4", 3, 768, 30),
              c.playableMp4Converted);
  }
}

// One command, one name: the page's button, every menu item of the command and the help.
TEST_F(TextsTest, EachTransferCommandHasOneNameOnButtonMenuAndHelp) {
  const QString source = QString::fromUtf8(std::getenv("LP_SOURCE_DIR"));
  const auto readAll = [](const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  };
  // The text of menu item id in a menu resource, its access-key mark removed.
  const auto menuItem = [&](const char* menu, int id) {
    const QString prefix = QStringLiteral("item %1 ").arg(id);
    for (const QString& line : readAll(source + "/res/LumaportRes/menus/" + menu).split('\n'))
      if (line.trimmed().startsWith(prefix)) return line.trimmed().mid(prefix.size()).remove('&');
    return QString();
  };
  struct MenuItem {
    const char* menu;
    int id;
  };
  const struct {
    const char* text;
    int button;
    std::vector<MenuItem> items;
  } cases[] = {
      {"Send to device", 15016, {{"216.menu", 40014}, {"217.menu", 40032}}},
      {"Save to this PC", 15015, {{"217.menu", 40034}, {"220.menu", 40066}}},
  };
  const QString help = readAll(source + "/res/data/help/lumaport3.html");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lp::resString(c.button), c.text);
    for (const MenuItem& item : c.items) EXPECT_EQ(menuItem(item.menu, item.id), c.text) << item.id;
    EXPECT_TRUE(help.contains(c.text));
  }
}

}  // namespace
