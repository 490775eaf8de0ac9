/*
 * Tests CFileInfo, which keeps per-path file properties such as title, times, size, password and
 * pixel sizes inside each object and guards groups of changes with a Begin/End bracket that other
 * threads wait on. It also covers the registry-style DWORD helpers, which read and write through
 * handles, and the hand-over movie settings file written by SetMovieSettingsToINI and read back by
 * readMovieSettingsFile. The last test covers the static parsers that take folder and file numbers
 * from camera-style names. The tests that touch the registry or the settings file run under
 * lp::test::ScopedRoot.
 */
#include "fileprops/FileInfo.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fileprops/movie_settings_file.h"
#include "platform/files.h"
#include "test_support.h"

namespace {

using fileprops::CFileInfo;

// Properties live in the object that set them: a second CFileInfo given the same path answers with
// empty text and zero.
TEST(FileInfo, ObjectsKeepTheirOwnProperties) {
  CFileInfo page;
  CFileInfo other;
  page.Begin();
  page.SetFileTitle("/v/a.mp4", "Holiday");
  page.SetFileRestTime("/v/a.mp4", 4200);
  page.SetFilePassword("/v/a.mp4", "secret");
  page.End();

  EXPECT_EQ(page.GetFileTitle("/v/a.mp4"), "Holiday");
  EXPECT_EQ(page.GetFileRestTime("/v/a.mp4"), 4200);
  EXPECT_EQ(other.GetFileTitle("/v/a.mp4"), "");
  EXPECT_EQ(other.GetFileRestTime("/v/a.mp4"), 0);
  EXPECT_EQ(other.GetFilePassword("/v/a.mp4"), "");
}

// The combined getter must agree field by field with the single getters, including for a path
// never set, where both give the same defaults.
TEST(FileInfo, LengthPropertiesAnswerAsTheirOwnGetters) {
  CFileInfo info;
  info.SetFileTime("/v/a.mp4", 90000);
  info.SetFileRestTime("/v/a.mp4", 30000);
  info.SetFileTitleChange("/v/a.mp4", 1);
  info.SetFileTime("/v/b.mp4", 5000);
  for (const char* path : {"/v/a.mp4", "/v/b.mp4", "/v/never.mp4"}) {
    const CFileInfo::LengthProperties lengths = info.GetFileLengthProperties(path);
    EXPECT_EQ(lengths.timeMs, info.GetFileTime(path)) << path;
    EXPECT_EQ(lengths.restMs, info.GetFileRestTime(path)) << path;
    EXPECT_EQ(lengths.titleChange, info.GetFileTitleChange(path)) << path;
  }
  EXPECT_EQ(info.GetFileLengthProperties("/v/a.mp4").restMs, 30000);
}

// Delete reports true only when the path had properties, so a second Delete of the same path gives
// false.
TEST(FileInfo, DeleteForgetsEveryPropertyOfOnePath) {
  CFileInfo info;
  info.SetFilePassword("/v/a.mp4", "secret");
  info.SetHaldenFileTime("/v/a.mp4", 132000000000000000ull);
  info.SetFileSize("/v/b.mp4", 5'000'000'000ll);

  EXPECT_TRUE(info.Delete("/v/a.mp4"));
  EXPECT_FALSE(info.Delete("/v/a.mp4"));
  EXPECT_EQ(info.GetFilePassword("/v/a.mp4"), "");
  // The failing getter must leave its out-parameter alone, so the 7 set here must survive the
  // call.
  fileprops::FileTime time = 7;
  EXPECT_FALSE(info.GetHaldenFileTime("/v/a.mp4", &time));
  EXPECT_EQ(time, 7u);
  // 5'000'000'000 is above the 32-bit range, so this also checks that the size is kept in 64 bits.
  EXPECT_EQ(info.GetFileSize("/v/b.mp4"), 5'000'000'000ll);
}

// A reader on another thread never sees half of a bracketed set of properties.
TEST(FileInfo, BracketHoldsOffOtherThreads) {
  // The main thread holds the bracket while the reader thread starts, so the reader's Begin must
  // wait until the End below.
  CFileInfo info;
  info.Begin();
  info.SetFileTime("/v/a.mp4", 9000);
  std::atomic<bool> started{false};
  int32_t seenRest = -1;
  std::thread reader([&] {
    started = true;
    info.Begin();
    seenRest = info.GetFileRestTime("/v/a.mp4");
    info.End();
  });
  while (!started) std::this_thread::yield();
  // The pause gives the reader time to reach its Begin; if Begin did not wait, it would read the
  // rest time before it is set and see something other than 9000.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  info.SetFileRestTime("/v/a.mp4", 9000);
  info.End();
  reader.join();
  EXPECT_EQ(seenRest, 9000);
}

// An End with no Begin before it must not throw or block, and later property calls still work.
TEST(FileInfo, EndWithoutBeginIsHarmless) {
  CFileInfo info;
  info.End();
  info.SetFileWidth("/p.jpg", 640);
  EXPECT_EQ(info.GetFileWidth("/p.jpg"), 640);
}

// A value written through one object's handle is read back through a second object, so it must be
// stored outside the object.
TEST(FileInfo, RegistryHandlesReadAndWriteDwords) {
  lp::test::ScopedRoot root;
  CFileInfo writer;
  CFileInfo::HKEY settings = writer.GetRegCurrentUserHandleVersion();
  ASSERT_TRUE(settings.valid());
  EXPECT_EQ(writer.SetRegCurrentUser(settings, "FILETYPE_PANEL", 1), 0);
  settings.writeString("TEXT_VALUE", "1");
  writer.CloseRegKeyHandle(settings);
  // CloseRegKeyHandle takes the handle by reference and marks it invalid.
  EXPECT_FALSE(settings.valid());

  CFileInfo reader;
  CFileInfo::HKEY key = reader.GetRegCurrentUserHandleVersion();
  uint32_t value = 99;
  // Reads give 0 on success; a missing name, a string value read as a DWORD, or a
  // default-constructed handle give non-zero and leave the 99 in place.
  EXPECT_EQ(reader.GetRegCurrentUser(key, "FILETYPE_PANEL", &value), 0);
  EXPECT_EQ(value, 1u);
  value = 99;
  EXPECT_NE(reader.GetRegCurrentUser(key, "MISSING", &value), 0);
  EXPECT_NE(reader.GetRegCurrentUser(key, "TEXT_VALUE", &value), 0);
  EXPECT_EQ(value, 99u);
  EXPECT_NE(reader.GetRegCurrentUser(CFileInfo::HKEY(), "FILETYPE_PANEL", &value), 0);

  CFileInfo::HKEY utilities = reader.GetRegLocalMachineUtilitiesHandle();
  ASSERT_TRUE(utilities.valid());
  EXPECT_EQ(reader.SetRegLocalMachine(utilities, "DIVIDE_TIME", 7), 0);
  // The local-machine write is checked through lp::reg directly at kUtilitiesKeyPath, so it must
  // land in that key.
  const lp::reg::Key direct =
      lp::reg::Key::open(lp::reg::Hive::LocalMachine, fileprops::kUtilitiesKeyPath);
  uint32_t stored = 0;
  EXPECT_EQ(direct.readDword("DIVIDE_TIME", stored), lp::reg::Status::Ok);
  EXPECT_EQ(stored, 7u);
}

// Before any write the reader returns false and keeps its defaults (squeezed 2); after a write the
// file holds exactly one [Movie] section with CRLF line ends and mode 0640, and the reader takes
// all three values.
TEST(FileInfo, MovieSettingsReachTheHandOverFile) {
  lp::test::ScopedRoot root;
  fileprops::MovieSettings settings;
  EXPECT_FALSE(fileprops::readMovieSettingsFile(settings));
  EXPECT_EQ(settings.squeezed, 2);

  ASSERT_TRUE(CFileInfo::SetMovieSettingsToINI(5, 1, 3));
  std::string text;
  ASSERT_TRUE(lp::files::readAll(fileprops::movieSettingsFile(), text));
  EXPECT_EQ(text, "[Movie]\r\nMOVIE_QUALITY=5\r\nMOVIE_SOUND=1\r\nMOVIE_SQUEEZED=3\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(fileprops::movieSettingsFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  ASSERT_TRUE(fileprops::readMovieSettingsFile(settings));
  EXPECT_EQ(settings.quality, 5);
  EXPECT_EQ(settings.sound, 1);
  EXPECT_EQ(settings.squeezed, 3);
}

// Keys outside [Movie] are skipped, a value that is no number ("x7") keeps the default, and spaces
// around a number (" 3 ") are allowed.
TEST(FileInfo, MovieSettingsReaderKeepsDefaultsForMissingOrBadValues) {
  lp::test::ScopedRoot root;
  ASSERT_TRUE(CFileInfo::SetMovieSettingsToINI(0, 0, 2));  // makes the folder
  ASSERT_TRUE(lp::files::writeAtomically(fileprops::movieSettingsFile(),
                                         "[Other]\nMOVIE_SOUND=2\n[Movie]\nMOVIE_QUALITY=x7\n"
                                         "MOVIE_SQUEEZED= 3 \n"));
  fileprops::MovieSettings settings;
  ASSERT_TRUE(fileprops::readMovieSettingsFile(settings));
  EXPECT_EQ(settings.quality, 0);
  EXPECT_EQ(settings.sound, 0);
  EXPECT_EQ(settings.squeezed, 3);
}

// Any member of the group may put a FIFO or a huge sparse file at the shared name: the reader
// neither blocks nor reads it, keeps its defaults, and the next write replaces it.
TEST(FileInfo, MovieSettingsReaderRefusesAFifoOrAnOversizedFile) {
  // Each pass first removes whatever is at the name, then puts a FIFO or a 1 GiB sparse file there
  // (1 << 30 bytes); the read must fail without blocking and keep default values, and the next
  // write must succeed and be read back.
  lp::test::ScopedRoot root;
  ASSERT_TRUE(CFileInfo::SetMovieSettingsToINI(5, 1, 3));  // makes the folder
  const std::filesystem::path file = fileprops::movieSettingsFile();
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "1 GiB sparse file");
    std::filesystem::remove(file);
    if (fifo) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0666), 0);
    } else {
      lp::test::writeTextFile(file, "[Movie]\r\nMOVIE_QUALITY=9\r\n");
      std::filesystem::resize_file(file, uint64_t(1) << 30);
    }
    fileprops::MovieSettings settings;
    EXPECT_FALSE(fileprops::readMovieSettingsFile(settings));
    EXPECT_EQ(settings.quality, fileprops::MovieSettings().quality);
    ASSERT_TRUE(CFileInfo::SetMovieSettingsToINI(4, 1, 2));
    ASSERT_TRUE(fileprops::readMovieSettingsFile(settings));
    EXPECT_EQ(settings.quality, 4);
  }
}

// One name passed to all three static parsers, with the number each must give; 0 means the name
// does not fit that pattern.
struct NumberCase {
  const char* name;
  int dcfDir, dcfFile, player;
};

// Folder names need three digits then five more characters ("100ABCD" is too short); file names
// need four digits before a dot at the ninth place; the five-digit form gives the whole number
// while the DCF form keeps the last four (MAQ12345 gives 12345 and 2345).
TEST(FileInfo, DeviceFileNumbers) {
  const NumberCase cases[] = {
      {"100ABCDE", 100, 0, 0},      {"099ABCDE", 99, 0, 0},       {"1X0ABCDE", 0, 0, 0},
      {"100ABCD", 0, 0, 0},         {"DSC_0042.JPG", 0, 42, 0},   {"DSC_004.JPG", 0, 0, 0},
      {"DSCX0A42.JPG", 0, 0, 0},    {"M4V00001.MP4", 0, 1, 1},    {"MAQ12345.MP4", 0, 2345, 12345},
      {"M4V0001.MP4", 0, 0, 0},     {"M4V00001_MP4", 0, 0, 0},    {"", 0, 0, 0},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CFileInfo::_get_dcf_dir_number_from_dir_name(c.name), c.dcfDir);
    EXPECT_EQ(CFileInfo::_get_dcf_file_number_from_file_name(c.name), c.dcfFile);
    EXPECT_EQ(CFileInfo::_get_mqroot_file_number_from_file_name(c.name), c.player);
  }
}

}  // namespace
