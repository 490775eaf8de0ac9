/*
 * Tests the rules that decide whether a clip is converted. It checks how an MP4 property record
 * maps to a movie spec, the player format codes and drive indexes, and a table of four decisions.
 * The table runs over the program's own converted clip, foreign MP4, M4V and AVI clips, quality
 * and transcode-all settings, title changes, and a card or a player probed through a fake SCSI
 * target at drive E:.
 */
#include "video/model/conversion_rules.h"

#include <gtest/gtest.h>

#include "clip_fixture.h"
#include "clipkit/Movie.h"
#include "converted_clip.h"
#include "devices/device.h"
#include "devices/drive_scan.h"
#include "fake_scsi_target.h"
#include "fileprops/FileInfo.h"
#include "settings/settings_store.h"
#include "test_support.h"
#include "video/model/profiles.h"

namespace {

namespace fs = std::filesystem;
using namespace lp::video;

// The record has valid video and MP4A sound at 320x240, 384,000 bit/s and 44.1 kHz. Each case
// changes one part of it.
MP4Prop usable(int32_t codec, int32_t profile, int32_t level) {
  MP4Prop p;
  p.valid = 1;
  p.videoValid = 1;
  p.videoCodecType = codec;
  p.profileCode = profile;
  p.levelCode = level;
  p.width = 320;
  p.height = 240;
  p.videoBitRate = 384000;
  p.audioTag = MP4PROP_AUDIO_MP4A;
  p.audioSampleRate = 44100;
  return p;
}

TEST(FillMovieSpec, MapsTheTypedRecord) {
  MP4Prop unreadable = usable(MP4PROP_CODEC_AVC, MP4PROP_PROFILE_AVC_MAIN, 30);
  unreadable.valid = 0;
  MP4Prop noVideo = usable(MP4PROP_CODEC_AVC, MP4PROP_PROFILE_AVC_MAIN, 30);
  noVideo.videoValid = 2;
  MP4Prop otherSound = usable(MP4PROP_CODEC_MPEG4_OTHER, 0, 0);
  otherSound.audioTag = 0x61632d33;  // "ac-3"
  const struct {
    const char* name;
    MP4Prop prop;
    MovieSpec spec;
  } cases[] = {
      {"unreadable", unreadable, {}},
      {"video not usable", noVideo, {}},
      {"simple level 1", usable(MP4PROP_CODEC_MPEG4_SIMPLE, 0, 1), {1, 384000, 320, 240, 1, 44100}},
      {"simple level 3", usable(MP4PROP_CODEC_MPEG4_SIMPLE, 0, 3), {1, 384000, 320, 240, 1, 44100}},
      {"simple level 4", usable(MP4PROP_CODEC_MPEG4_SIMPLE, 0, 4), {0, 384000, 320, 240, 1, 44100}},
      {"other MPEG-4, other sound", otherSound, {2, 384000, 320, 240, 0, 44100}},
      {"AVC Main", usable(MP4PROP_CODEC_AVC, MP4PROP_PROFILE_AVC_MAIN, 30), {3, 384000, 320, 240, 1, 44100}},
      {"AVC Baseline", usable(MP4PROP_CODEC_AVC, MP4PROP_PROFILE_AVC_BASELINE, 30), {4, 384000, 320, 240, 1, 44100}},
      {"AVC High", usable(MP4PROP_CODEC_AVC, MP4PROP_PROFILE_AVC_OTHER, 30), {0, 384000, 320, 240, 1, 44100}},
  };
  for (const auto& c : cases) {
    // Every field starts at 7, so a field that FillMovieSpec left alone would show. Unreadable
    // records and those with video not usable give all zeros.
    MovieSpec spec{7, 7, 7, 7, 7, 7};
    FillMovieSpec(spec, c.prop);
    EXPECT_EQ(std::tie(spec.profileKind, spec.videoBitRate, spec.width, spec.height, spec.audioFlag, spec.sampleRate),
              std::tie(c.spec.profileKind, c.spec.videoBitRate, c.spec.width, c.spec.height, c.spec.audioFlag,
                       c.spec.sampleRate))
        << c.name;
  }
}

TEST(FillMovieSpec, FromAClipsRecord) {
  lp::test::TempFolder folder;
  const fs::path clip = folder.path() / "clip.mp4";
  ASSERT_TRUE(cliptest::makeClip(clip, {}));  // x264 ultrafast: Constrained Baseline, AAC 48 kHz
  MP4Prop prop;
  ASSERT_TRUE(Movie::ReadMP4Property(clip.c_str(), &prop));
  MovieSpec spec;
  FillMovieSpec(spec, prop);
  // The Baseline clip maps to kind 4, like AVC Baseline in the typed table.
  EXPECT_EQ(spec.profileKind, 4);
  EXPECT_EQ(std::tie(spec.width, spec.height, spec.audioFlag, spec.sampleRate), std::make_tuple(160, 120, 1, 48000));
  EXPECT_GT(spec.videoBitRate, 0);
}

TEST(ConversionRules, PlayerFormatCodesAndDriveIndexes) {
  const struct {
    int kind, kbps, fps, code;
  } codes[] = {{2, 768, 30, 3}, {2, 384, 15, 1}, {2, 384, 30, 0}, {3, 768, 30, 5}, {3, 384, 30, 5}, {3, 384, 15, 0},
               {4, 768, 30, 7}, {4, 384, 30, 7}, {4, 384, 15, 6}, {1, 768, 30, 0}, {4, 500, 30, 0}};
  // Kind 2 gives 3 at 768/30, 1 at 384/15 and 0 at 384/30. Kind 3 gives 5 at 30 fps and 0 at 15.
  // Kind 4 gives 7 at 30 fps and 6 at 15. Kind 1, or 500 kbps, gives 0.
  for (const auto& c : codes) EXPECT_EQ(PlayerFormatCode(c.kind, c.kbps, c.fps), c.code) << c.kind << " " << c.kbps << " " << c.fps;
  // Letters map case-blind from A as 0, so E is 4. A space or 0 gives -1.
  EXPECT_EQ(DriveIndexOf('e'), 4);
  EXPECT_EQ(DriveIndexOf('E'), 4);
  EXPECT_EQ(DriveIndexOf('A'), 0);
  EXPECT_EQ(DriveIndexOf(' '), -1);
  EXPECT_EQ(DriveIndexOf(0), -1);
}

// The four decisions over own and foreign MP4s, settings and devices.
class ConversionDecisions : public ::testing::Test {
 protected:
  // The clips are made once for the suite and kept through a static pointer until
  // TearDownTestSuite.
  static void SetUpTestSuite() {
    folder_ = new lp::test::TempFolder;
    ASSERT_TRUE(lp::test::makeConvertedClip(folder_->path() / "M4V00001.MP4"));  // quality 7
    ASSERT_TRUE(cliptest::makeClip(folder_->path() / "foreign.mp4", {}));
    ASSERT_TRUE(cliptest::makeClip(folder_->path() / "foreign.M4V", {}));
    cliptest::ClipSpec avi;
    avi.container = "avi";
    avi.videoCodec = "mpeg4";
    ASSERT_TRUE(cliptest::makeClip(folder_->path() / "foreign.avi", avi));
  }
  static void TearDownTestSuite() { delete folder_; }
  // Devices are added to the CDeviceManager singleton, so the scan is reset after each test as
  // well as before each case.
  void TearDown() override { ResetDriveScanForTests(); }

  // An empty name stays an empty path for the empty-path case.
  static std::string path(const char* name) { return name[0] ? (folder_->path() / name).string() : std::string(); }
  void setQuality(int quality) {
    auto key = info_.GetRegCurrentUserHandleVersion();
    info_.SetRegCurrentUser(key, "MOVIE_QUALITY", quality);
    info_.CloseRegKeyHandle(key);
  }

  lp::test::ScopedRoot root_;
  fileprops::CFileInfo info_;
  lp::test::FakePathThrough scsi_;
  static lp::test::TempFolder* folder_;
};
lp::test::TempFolder* ConversionDecisions::folder_ = nullptr;

enum class Device { None, Card, Player };

TEST_F(ConversionDecisions, Table) {
  // The player takes profile 1 at 320x240 only: the foreign Baseline clip (160x120) is refused.
  scsi_.drives[4].makePlayer("TL");  // E:, formats 1 and 7
  // The converted clip was made at quality 7, so its own rates are these.
  const int q7Kbps = NominalVideoKbps(7), q7Fps = NominalFrameRate(7);
  struct Case {
    const char* name;
    const char* file;
    int quality;
    int transcodeAll;
    char drive;
    Device device;
    bool titleChanged;
    int kind, kbps, fps;
    bool matches, forFolder, forDevice, copyAsIs;
  } cases[] = {
      {"own, profile and rates match", "M4V00001.MP4", 7, 0, 'E', Device::Card, false, 2, q7Kbps, q7Fps, true, false, false, false},
      {"own, other quality", "M4V00001.MP4", 0, 0, 'E', Device::Card, false, 2, q7Kbps, q7Fps, false, true, true, false},
      {"own, other kind", "M4V00001.MP4", 7, 0, 'E', Device::Card, false, 4, q7Kbps, q7Fps, false, true, true, false},
      {"own, other rate", "M4V00001.MP4", 7, 0, 'E', Device::Card, false, 2, q7Kbps + 1, q7Fps, false, true, true, false},
      {"own, other frame rate", "M4V00001.MP4", 7, 0, 'E', Device::Card, false, 2, q7Kbps, q7Fps + 1, false, true, true, false},
      {"own, title changed", "M4V00001.MP4", 7, 0, 'E', Device::Card, true, 2, q7Kbps, q7Fps, false, true, true, false},
      {"kind 1 for the folder", "foreign.mp4", 7, 0, 'E', Device::Card, false, 1, q7Kbps, q7Fps, false, true, true, false},
      {"foreign, transcode all off", "foreign.mp4", 7, 0, 'E', Device::Card, false, 2, q7Kbps, q7Fps, true, false, true, false},
      {"foreign, card takes it", "foreign.mp4", 7, 1, 'E', Device::Card, false, 4, 0, 25, false, true, false, true},
      {"foreign M4V, card takes it", "foreign.M4V", 7, 1, 'e', Device::Card, false, 4, 0, 25, false, true, false, true},
      {"foreign, player refuses", "foreign.mp4", 7, 1, 'E', Device::Player, false, 4, 0, 25, false, true, true, false},
      {"foreign, no device object", "foreign.mp4", 7, 1, 'E', Device::None, false, 4, 0, 25, false, true, false, true},
      {"foreign, drive A:", "foreign.mp4", 7, 1, 'A', Device::None, false, 4, 0, 25, false, true, false, true},
      {"foreign, drive B:", "foreign.mp4", 7, 1, 'B', Device::None, false, 4, 0, 25, false, true, false, true},
      {"own, transcode all on, player lists 7", "M4V00001.MP4", 7, 1, 'E', Device::Player, false, 4, 768, 30, false, true, false, false},
      {"own, transcode all on, player lacks 3", "M4V00001.MP4", 7, 1, 'E', Device::Player, false, 2, 768, 30, true, false, true, false},
      {"not an MP4", "foreign.avi", 7, 1, 'E', Device::Card, false, 0, 0, 25, false, true, true, false},
      {"empty path", "", 7, 1, 'E', Device::Card, false, 2, q7Kbps, q7Fps, true, false, true, false},
  };
  // Each case sets up the device, quality, transcode-all and title flag, then asks all four
  // decisions of the same file. The title flag is cleared afterwards, since later cases reuse the
  // same files.
  for (const Case& c : cases) {
    ResetDriveScanForTests();
    if (c.device == Device::Card) CDeviceManager::GetInstance().AddDevice(new CDevice(4, "(E:) card"));
    if (c.device == Device::Player) {
      auto* player = new CDeviceVTL(4, "(E:) TL");
      // The player is added only after it probed through the fake target, so its format list comes
      // from there.
      ASSERT_EQ(player->Probe(&scsi_), 0);
      CDeviceManager::GetInstance().AddDevice(player);
    }
    setQuality(c.quality);
    SetTranscodeAll(c.transcodeAll);
    const std::string file = path(c.file);
    if (!file.empty()) info_.SetFileTitleChange(file, c.titleChanged ? 1 : 0);
    EXPECT_EQ(MatchesQualityProfile(info_, file, c.kind, c.kbps, c.fps), c.matches) << c.name;
    EXPECT_EQ(NeedsConversionForFolder(info_, file, c.kind, c.kbps, c.fps), c.forFolder) << c.name;
    EXPECT_EQ(NeedsConversionForDevice(info_, c.drive, file, c.kind, c.kbps, c.fps), c.forDevice) << c.name;
    EXPECT_EQ(CanCopyToDeviceAsIs(info_, c.drive, file), c.copyAsIs) << c.name;
    if (!file.empty()) info_.SetFileTitleChange(file, 0);
  }
}

}  // namespace
