/*
 * Checks the saved still list as a file of fixed-size records. It covers the record layout and its
 * field limits, the 0600 file mode, a password sealed through a caller-supplied protector,
 * dropping a truncated tail with one stderr line, and a save that a kill cannot leave
 * half-written. It also checks that the stored update time has a fixed form that matches
 * regardless of the process locale.
 */
#include "photo/file_times.h"
#include "photo/saved_list.h"

#include "platform/files.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using lp::photo::SavedStill;

// A stand-in for the suite's password cipher: reversible, never the clear text.
lp::photo::PasswordProtector xorProtector() {
  // The same flip both seals and opens, because applying the XOR twice restores the text.
  auto flip = [](std::string text) {
    for (char& c : text) c = char(c ^ 0x5A);
    return text;
  };
  return {[flip](const std::string& clear) { return "LP" + flip(clear); },
          [flip](const std::string& sealed) -> std::optional<std::string> {
            // Sealed text without the "LP" prefix does not open, which lets a test spoil a
            // password by overwriting one byte.
            if (sealed.rfind("LP", 0) != 0) return std::nullopt;
            return flip(sealed.substr(2));
          }};
}

// A picker object that fills every optional field. Its size is above 32 bits, so reading it back
// checks that the size field is not narrowed.
SavedStill pickerObject() {
  SavedStill s;
  s.path = "picker://album/7";
  s.contentType = 5;
  s.password = "secret-word";
  s.objectId = "object-7";
  s.thumbnailPath = "/tmp/thumb7.jpg";
  s.fileType = "image/jpeg:1";
  s.title = "Beach";
  s.width = 4000;
  s.height = 3000;
  s.size = 5'000'000'000;
  return s;
}

TEST(SavedListTest, RecordsKeepEveryFieldAndNoClearPassword) {
  lp::test::ScopedRoot root;
  SavedStill local;
  local.path = (root.path() / "p.jpg").string();
  local.orientation = 6;
  local.createTime = "2024-12-14 10:20:30";
  local.updateTime = "2024-12-14 10:20:31";
  // A password on a local file is not stored, so it must neither appear in the bytes nor come back
  // on reading.
  local.password = "ignored for local files";
  const auto protector = xorProtector();
  const fs::path file = lp::photo::savedListPath("Lumaport 3");
  // The list path's file name starts with "lp3log_still_" for the name "Lumaport 3".
  EXPECT_EQ(file.filename().string().rfind("lp3log_still_", 0), 0u);
  ASSERT_TRUE(lp::photo::saveSavedList(file, {local, pickerObject()}, protector));

  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Each record is a fixed 1603 bytes, so two stills give 3206 bytes whatever their text lengths.
  EXPECT_EQ(st.st_size, 2 * 1603);
  std::string bytes;
  ASSERT_TRUE(lp::files::readAll(file, bytes));
  // The password is stored only in sealed form, so the clear word must not occur anywhere in the
  // file.
  EXPECT_EQ(bytes.find("secret-word"), std::string::npos);
  EXPECT_EQ(bytes.find("ignored"), std::string::npos);

  const auto read = lp::photo::readSavedList(file, protector);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].path, local.path);
  EXPECT_EQ(read[0].orientation, 6);
  EXPECT_EQ(read[0].updateTime, local.updateTime);
  EXPECT_TRUE(read[0].password.empty());
  const SavedStill object = pickerObject();
  EXPECT_EQ(read[1].password, object.password);
  EXPECT_EQ(read[1].objectId, object.objectId);
  EXPECT_EQ(read[1].thumbnailPath, object.thumbnailPath);
  EXPECT_EQ(read[1].fileType, object.fileType);
  EXPECT_EQ(read[1].title, object.title);
  EXPECT_EQ(read[1].size, object.size);
  EXPECT_EQ(read[1].width, 4000);
}

// A path or thumbnail path that does not fit its field leaves its photo out (a cut name could
// list another file); the rest of the list is kept, and a long title is cut at a character.
TEST(SavedListTest, PathsThatDoNotFitLeaveTheirPhotoOut) {
  // A two-byte UTF-8 character, used to test cuts that would fall inside a character.
  const std::string twoBytes = "\xC3\xA9";  // é
  struct Case {
    const char* name;
    SavedStill still;
    bool kept;
  };
  const auto local = [](std::string path) {
    SavedStill s;
    s.path = std::move(path);
    return s;
  };
  SavedStill longThumbnail = pickerObject();
  longThumbnail.thumbnailPath = "/" + std::string(259, 't');
  // A path field holds at most 259 bytes: "/" plus 258 bytes is kept and 260 bytes is dropped. "/"
  // plus 257 'p' plus the two-byte character is also 260 bytes, so it is dropped as well.
  const Case cases[] = {
      {"259-byte path", local("/" + std::string(258, 'p')), true},
      {"260-byte path", local("/" + std::string(259, 'p')), false},
      {"295-byte path", local("/" + std::string(294, 'p')), false},
      {"a character across byte 259", local("/" + std::string(257, 'p') + twoBytes), false},
      {"260-byte thumbnail path", longThumbnail, false},
  };
  const auto protector = xorProtector();
  for (const Case& c : cases) {
    SavedStill titled = pickerObject();
    // The title field keeps 255 bytes. The é would need bytes 254 and 255, so the whole character
    // is cut and 254 'x' remain.
    titled.title = std::string(254, 'x') + twoBytes + "yy";  // the é spans bytes 254 and 255
    const auto read = lp::photo::decodeSavedList(
        lp::photo::encodeSavedList({titled, c.still, local("/photos/last.jpg")}, protector), protector, "list");
    ASSERT_EQ(read.size(), c.kept ? 3u : 2u) << c.name;
    EXPECT_EQ(read.front().title, std::string(254, 'x')) << c.name;
    if (c.kept) {
      EXPECT_EQ(read[1].path, c.still.path) << c.name;
    }
    // The still after a dropped one must still be read, so a bad record costs only itself.
    EXPECT_EQ(read.back().path, "/photos/last.jpg") << c.name;
  }
}

// A cut last record costs only itself, and the reader says which file ended inside one.
TEST(SavedListTest, WholeRecordsAreReadAndACutTailIsDroppedAndSaid) {
  lp::test::TempFolder temp;
  const auto protector = xorProtector();
  const std::string two = lp::photo::encodeSavedList({pickerObject(), pickerObject()}, protector);
  struct Case {
    std::string bytes;
    size_t expected;
    bool said;
  };
  // 3205 bytes is one whole record plus a second cut one byte short, so one still is read. 1602
  // bytes is a single cut record, so none are. An empty file reads as an empty list without a
  // message.
  const Case cases[] = {{two, 2, false}, {two.substr(0, 3205), 1, true}, {two.substr(0, 1602), 0, true}, {"", 0, false}};
  for (const Case& c : cases) {
    const fs::path file = temp.path() / "list.dat";
    lp::test::writeTextFile(file, c.bytes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(lp::photo::readSavedList(file, protector).size(), c.expected) << c.bytes.size();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find(file.string()) != std::string::npos, c.said) << said;
    // A cut tail produces exactly one line naming the file.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), c.said ? 1 : 0) << said;
  }
  // A password that does not decipher reads as empty; an overlong text is cut to its field.
  SavedStill odd = pickerObject();
  odd.title = std::string(400, 't');
  std::string bytes = lp::photo::encodeSavedList({odd}, protector);
  // Overwriting the byte at offset 320 of the record is expected to spoil the sealed password so
  // it no longer opens.
  bytes[319 + 1] = 'X';
  const auto read = lp::photo::decodeSavedList(bytes, protector, "list");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_TRUE(read[0].password.empty());
  // A 400-byte title with no multibyte characters is cut to exactly the field's 255 bytes.
  EXPECT_EQ(read[0].title.size(), 255u);
}

// A child saves a 2000-record list in a loop and is killed part way through. The reader must then
// see either the old one-record list or a complete new one, never a partial file.
TEST(SavedListTest, AKilledSaveLeavesTheWholeOldList) {
  lp::test::TempFolder temp;
  const fs::path file = temp.path() / "list.dat";
  const auto protector = xorProtector();
  std::vector<SavedStill> many(2000, pickerObject());
  ASSERT_TRUE(lp::photo::saveSavedList(file, {pickerObject()}, protector));
  const int child = lp::test::forkChild([&] {
    for (;;) lp::photo::saveSavedList(file, many, protector);
    return 0;
  });
  usleep(50'000);
  kill(child, SIGKILL);
  lp::test::waitChild(child);
  const size_t count = lp::photo::readSavedList(file, protector).size();
  EXPECT_TRUE(count == 1 || count == many.size()) << count;
}

TEST(FileTimesTest, KeptTimeIgnoresTheLocale) {
  lp::test::TempFolder temp;
  const fs::path file = temp.path() / "p.jpg";
  lp::test::writeTextFile(file, "x");
  const std::string stored = lp::photo::updateTimeText(file);
  // 19 characters, the "YYYY-MM-DD HH:MM:SS" form.
  EXPECT_EQ(stored.size(), 19u);
  for (const char* locale : {"en_US.UTF-8", "de_DE.UTF-8"}) {
    setenv("LC_ALL", locale, 1);
    std::setlocale(LC_ALL, "");
    // The stored text must compare equal under both locales, so the comparison must not depend on
    // locale formatting.
    EXPECT_TRUE(lp::photo::IsUpdateTimeUnchanged(file, stored)) << locale;
  }
  unsetenv("LC_ALL");
  std::setlocale(LC_ALL, "C");
  // Moving the write time 5 seconds later must break the match, and a missing file never matches.
  const fs::file_time_type later = fs::last_write_time(file) + std::chrono::seconds(5);
  fs::last_write_time(file, later);
  EXPECT_FALSE(lp::photo::IsUpdateTimeUnchanged(file, stored));
  EXPECT_FALSE(lp::photo::IsUpdateTimeUnchanged(temp.path() / "gone.jpg", stored));
  EXPECT_FALSE(lp::photo::createTimeText(file).empty());
  // A time of 0 gives empty text.
  EXPECT_EQ(lp::photo::keptTimeText(0), "");
}

}  // namespace
