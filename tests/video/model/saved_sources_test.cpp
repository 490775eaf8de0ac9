/*
 * Tests the fixed-size records of saved source lists. AppendSavedSource adds one
 * kSavedSourceRecordSize record per source, and ReadSavedSources reads back only whole records.
 * The password is never stored in clear; it is kept only when setPassPhrase has put the pass
 * phrase in the registry, and it reads empty when it does not decipher. A list of HandOver origin
 * takes it as plain text. A path that does not fit makes the append fail, while other texts are
 * cut at a whole character.
 */
#include "video/model/saved_sources.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fileprops/FileInfo.h"
#include "platform/registry.h"
#include "settings/settings_store.h"
#include "test_support.h"
#include "video_model_support.h"

namespace {

using lp::video::AppendSavedSource;
using lp::video::kSavedSourceRecordSize;
using lp::video::ReadSavedSources;
using lp::video::SavedListOrigin;
using lp::video::SavedSource;

// Tests that need the password kept call this after ScopedRoot; without it the password field
// reads back empty.
void setPassPhrase() {
  lp::reg::Key::create(lp::reg::Hive::LocalMachine, fileprops::kProductKeyPath)
      .writeString(lp::settings::kPassPhraseValue, "Fixed123");
}

// Every field is set to a value a careless format would lose: a negative startMs and dateTime, a
// size of 5,000,000,000 (above 2^32), non-ASCII password characters, and a thumbnail path exactly
// at the 259-byte limit.
SavedSource picker(uint8_t type) {
  SavedSource s;
  s.path = "/videos/picked " + std::to_string(type) + ".mp4";
  s.createTime = "2026/12/14 10:51:40";
  s.updateTime = "2026/12/14 10:51:41";
  s.durationMs = 61000;
  s.startMs = -5;
  s.restMs = 30000;
  s.preConMs = 7;
  s.contentsType = type;
  s.existRest = 1;
  s.width = 1920;
  s.height = 1080;
  s.quillType = 5;
  s.capsuleId = 4464;
  s.password = "sesame-ÄÖ";
  s.objectId = "object 17";
  s.thumbnailPath = "/thumbs/" + std::string(251, 't');  // 259 bytes: fits
  s.fileType = "MPEG-4";
  s.title = "Title";
  s.sizeBytes = 5'000'000'000LL;
  s.dateTime = -1;
  s.titleChanged = 1;
  return s;
}

TEST(SavedSources, RecordsComeBackAsWritten) {
  lp::test::ScopedRoot root;
  lp::test::loadProductStrings();
  setPassPhrase();
  SavedSource video = picker(1);
  // "/" plus 258 bytes is 259 bytes, the longest path that still fits.
  video.path = "/" + std::string(258, 'v');  // 259 bytes
  // A video file keeps none of the picker's fields.
  video.capsuleId = 0;
  video.password = video.objectId = video.thumbnailPath = video.fileType = "";
  const std::vector<SavedSource> sources{video, picker(3), picker(5)};
  std::string bytes;
  for (const auto& s : sources) ASSERT_TRUE(AppendSavedSource(bytes, s));
  // Each source adds exactly one record, with no header and no padding between records.
  ASSERT_EQ(bytes.size(), 3 * kSavedSourceRecordSize);
  EXPECT_EQ(bytes.find("sesame"), std::string::npos) << "the protection text is never kept in clear";
  // The whole structs compare equal, so every field, the deciphered password included, survives
  // the round trip.
  EXPECT_EQ(ReadSavedSources(bytes, SavedListOrigin::Own, "list"), sources);
}

TEST(SavedSources, TextsAreCutAtACharacterButPathsAreNeverCut) {
  lp::test::ScopedRoot root;
  struct Case {
    const char* name;
    SavedSource source;
    bool kept;
  };
  SavedSource longPath = picker(1);
  longPath.path = "/" + std::string(259, 'p');  // 260 bytes
  SavedSource longThumb = picker(5);
  longThumb.thumbnailPath += "x";
  SavedSource longTexts = picker(1);
  longTexts.title = std::string(254, 'a') + "é";  // the character would straddle byte 255
  longTexts.createTime = std::string(20, '1');
  for (const Case& c : {Case{"path", longPath, false}, Case{"thumbnail", longThumb, false},
                        Case{"texts", longTexts, true}}) {
    std::string bytes;
    EXPECT_EQ(AppendSavedSource(bytes, c.source), c.kept) << c.name;
    EXPECT_EQ(bytes.size(), c.kept ? kSavedSourceRecordSize : 0u) << c.name;
  }
  std::string bytes;
  // A 260-byte path or thumbnail makes the append fail and leave bytes empty, but overlong texts
  // are only cut, so the append succeeds.
  AppendSavedSource(bytes, longTexts);
  const auto read = ReadSavedSources(bytes, SavedListOrigin::Own, "list");
  ASSERT_EQ(read.size(), 1u);
  // The two-byte character cannot fit in the field, so the title reads back as the 254 ASCII bytes
  // alone. createTime is cut from 20 to 19 bytes.
  EXPECT_EQ(read.front().title, std::string(254, 'a'));
  EXPECT_EQ(read.front().createTime, std::string(19, '1'));
}

// A cut last record costs only itself, and the reader says which file ended inside one.
TEST(SavedSources, WholeRecordsAreReadAndACutTailIsDroppedAndSaid) {
  struct Case {
    size_t size;
    size_t entries;
    bool said;
  } cases[] = {{3264, 2, false}, {3265, 2, true}, {1631, 0, true}, {0, 0, false}};
  for (const Case& c : cases) {
    // stderr is captured for each case on its own, so one read's message cannot leak into the next
    // case's count.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadSavedSources(std::string(c.size, '\0'), SavedListOrigin::Own, "/lists/own.dat").size(), c.entries) << c.size;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("/lists/own.dat") != std::string::npos, c.said) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), c.said ? 1 : 0) << said;
  }
}

// The first append runs before any pass phrase is set, so the password it stores reads back empty.
TEST(SavedSources, ProtectionTextThatDoesNotDecipherReadsEmpty) {
  lp::test::ScopedRoot root;
  std::string bytes;
  // Without a pass phrase nothing of it is written.
  ASSERT_TRUE(AppendSavedSource(bytes, picker(5)));
  EXPECT_EQ(ReadSavedSources(bytes, SavedListOrigin::Own, "list").front().password, "");
  setPassPhrase();
  bytes.clear();
  ASSERT_TRUE(AppendSavedSource(bytes, picker(5)));
  // Byte 328 lies inside the stored password; setting it to 255 makes the Own reader give empty
  // text rather than garbage.
  bytes[328] = char(255);  // no length a writer gives
  EXPECT_EQ(ReadSavedSources(bytes, SavedListOrigin::Own, "list").front().password, "");
  // A hand-over list holds it as it stands.
  bytes.replace(328, 7, std::string("plain\0\0", 7));
  EXPECT_EQ(ReadSavedSources(bytes, SavedListOrigin::HandOver, "list").front().password, "plain");
}

}  // namespace
