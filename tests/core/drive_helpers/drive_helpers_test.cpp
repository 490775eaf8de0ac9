/*
 * Checks the drive and file helpers against a drive table that maps E: to a temporary folder. It
 * covers feed markup to plain text, media and path presence, volume space, camera photo paths and
 * their companions, deletion to a card or to a trash folder, truncation, error-message tables and
 * save-folder checks. Messages go to a recording sink that keeps text, caption and flags and
 * answers with queued button codes, so tests read what would have been shown. Tests that write
 * under the user's folders run inside ScopedRoot.
 */
#include "drive_helpers/drive_helpers.h"
#include "drive_helpers/volume_query.h"

#include "platform/drive_table.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "recording_message_sink.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace {

TEST(FeedText, BecomesPlainText) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a<b>c", "ac"},          {"x>y<b>z", "yz"},        {"a<b", "a"},
      {"a<br>b", "a\r\nb"},     {"one\r\ntwo", "onetwo"}, {"<p>hi</p> there", "hi there"},
      {"", ""},                 {"plain > text", "plain > text"},
  };
  // Both overloads run on each case and must agree. From the rows: a tag vanishes up to its '>',
  // <br> becomes CRLF, existing CRLF pairs are removed, an unclosed '<' drops the rest, and a '>'
  // in plain text with no tag stays.
  for (const auto& c : cases) {
    QString text = QString::fromUtf8(c.in);
    HtmlToPlainText(text);
    EXPECT_EQ(text, QString::fromUtf8(c.out)) << c.in;
    std::string bytes = c.in;
    HtmlToPlainText(bytes);
    EXPECT_EQ(bytes, c.out);
  }
}

// Drive E: at a temporary folder for each test.
class Drives : public testing::Test {
 protected:
  // The bundle loads once per process, only while none is set, so resString comparisons see real
  // strings. LP_TEST_BIN_DIR names its folder, and an empty folder is passed when the variable is
  // absent.
  void SetUp() override {
    card_ = tmp_.path() / "card";
    fs::create_directories(card_);
    lp::drives::Drive e;
    e.letter = 'E';
    e.root = card_;
    lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries({e}));
    if (!lp::appResources()) {
      const char* bin = std::getenv("LP_TEST_BIN_DIR");
      lp::setAppResources(lp::ResourceBundle::load("LumaportRes", bin ? bin : ""));
    }
  }
  // Clearing the process table keeps E: from reaching tests outside this fixture.
  void TearDown() override { lp::drives::DriveTable::setProcessTable(nullptr); }

  QString touch(const fs::path& relative, bool writable = true) {
    const fs::path file = card_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
    // Read-only for everyone, which the delete tests expect to count as a locked file.
    if (!writable) chmod(file.c_str(), 0444);
    return QString::fromStdString(file.string());
  }

  lp::test::TempFolder tmp_;
  fs::path card_;
};

TEST_F(Drives, TellsDrivesWithMedia) {
  // Letters match regardless of case and non-letters are refused. The media state and mask use
  // indexes counting A as 0, so E is 4 and its bit is 1 << 4 = 16.
  EXPECT_FALSE(IsDriveAvailable('1'));
  EXPECT_FALSE(IsDriveAvailable('\\'));
  EXPECT_TRUE(IsDriveAvailable('e'));
  EXPECT_FALSE(IsDriveAvailable('F'));
  EXPECT_EQ(GetRemovableMediaState(4), 2);
  EXPECT_EQ(GetRemovableMediaState(5), 0);
  EXPECT_EQ(GetRemovableMediaState(-1), 0);
  EXPECT_EQ(GetRemovableDriveMask(), 1u << 4);
  fs::remove(card_);  // a mount root that is gone counts as no medium
  EXPECT_EQ(GetRemovableDriveMask(), 0u);
}

TEST_F(Drives, TellsWhetherAPathIsPresent) {
  touch("cardlet.ind");
  lp::test::RecordingMessageSink sink;
  lp::test::ScopedMessageSink scoped(sink);
  struct Case {
    QString path;
    bool present;
  };
  // Letter paths work with either slash and with or without a root. Native paths inside the drive
  // root also work, even with a trailing slash after a file name.
  for (const Case& c : {Case{"E:\\cardlet.ind", true}, Case{"e:/cardlet.ind", true},
                        Case{"E:\\", true}, Case{"E:", true}, Case{"E:\\VIDEO", false},
                        Case{QString::fromStdString((card_ / "cardlet.ind/").string()), true},
                        Case{QString::fromStdString(card_.string()), true}, Case{"", false}}) {
    SCOPED_TRACE(c.path.toStdString());
    EXPECT_EQ(IsPathPresent(c.path), c.present);
  }
  // A path missing on a present drive, or an empty path, gives false with no message. Only the
  // unknown drive below shows string 117.
  EXPECT_TRUE(sink.shown().empty());
  EXPECT_FALSE(IsPathPresent("F:\\cardlet.ind"));  // no such drive
  ASSERT_EQ(sink.shown().size(), 1u);
  EXPECT_EQ(sink.shown()[0].text, lp::resString(117));
  EXPECT_EQ(sink.shown()[0].flags, unsigned(lp::MB_OK));
}

TEST_F(Drives, MeasuresTheVolumeOfALetterOrAFolder) {
  lp::SystemVolumeQuery query;
  struct Case {
    std::string target;
    int error;
  };
  // E:/VIDEO does not exist yet succeeds, so a letter path measures its drive's volume. A native
  // path must exist or gives ENOENT, as does an empty target, and an unknown letter gives ENODEV.
  for (const Case& c : {Case{"E:", 0}, Case{"e:\\", 0}, Case{"E:/VIDEO", 0}, Case{card_.string(), 0},
                        Case{"F:", ENODEV}, Case{(card_ / "missing").string(), ENOENT},
                        Case{"", ENOENT}}) {
    SCOPED_TRACE(c.target);
    lp::VolumeSpace space;
    // Starts at -1 so the check shows space writes 0 on success.
    int error = -1;
    EXPECT_EQ(query.space(c.target, space, error), c.error == 0);
    EXPECT_EQ(error, c.error);
    if (c.error == 0) {
      EXPECT_GT(space.totalBytes, 0u);
      EXPECT_LE(space.freeBytes, space.totalBytes);
    }
  }
}

TEST_F(Drives, RecognisesCameraPaths) {
  // The same layout reached as a native path under the drive root counts as a camera path. Under
  // the temporary folder outside any drive it does not.
  const std::string native = (card_ / "DCIM" / "100ABCDE" / "DSC_0001.JPG").string();
  struct {
    std::string path;
    bool dcf;
  } cases[] = {
      {"E:\\DCIM\\100ABCDE\\DSC_0001.JPG", true},
      {"e:/dcim/100ABCDE/DSC_0001.jpg", true},
      {"E:\\DCIM\\099ABCDE\\DSC_0001.JPG", false},
      {"E:\\DCIM\\100ABCDE\\DSC_0000.JPG", false},
      {"E:\\DCIM\\100ABCDE\\DSC_0001.JPEG", false},
      {"E:\\DCIM\\100AB-DE\\DSC_0001.JPG", false},
      {native, true},
      {(tmp_.path() / "DCIM" / "100ABCDE" / "DSC_0001.JPG").string(), false},  // not a drive
  };
  // Matching ignores letter case. Folder number 099, file number 0000, a JPEG extension and a
  // folder suffix with a '-' are each refused.
  for (const auto& c : cases)
    EXPECT_EQ(IsDcfPhotoPath(QString::fromStdString(c.path)), c.dcf) << c.path;
  // The same title passes with 1 and fails with 2, and a three-digit number fails.
  EXPECT_TRUE(IsDcfFileTitle(1, "DSC_0001"));
  EXPECT_FALSE(IsDcfFileTitle(2, "DSC_0001"));
  EXPECT_FALSE(IsDcfFileTitle(1, "DSC_001"));
}

TEST_F(Drives, DeletesACameraPhotoWithItsCompanions) {
  const QString photo = touch("DCIM/100ABCDE/DSC_0001.JPG");
  const QString thumb = touch("DCIM/100ABCDE/DSC_0001.THM");
  touch("DCIM/100ABCDE/DSC_0002.JPG");
  CDeleteFileList list;
  // The group holds the photo and its THM sharing folder and title, but not DSC_0002. The list is
  // sorted so the check does not rest on listing order.
  list.AddDcfFileGroup(photo);
  QStringList listed = list.paths();
  listed.sort();
  EXPECT_EQ(listed, (QStringList{photo, thumb}));

  touch("DCIM/100FGHIJ/DSC_0007.JPG");  // two folders numbered 100: the number is not unique
  // With the number 100 used by two folders, AddDcfFileGroup adds the photo alone.
  EXPECT_TRUE(IsDcfNumberDuplicated(photo));
  CDeleteFileList single;
  single.AddDcfFileGroup(photo);
  EXPECT_EQ(single.paths(), QStringList{photo});
}

// On a case-sensitive card the DCIM folder may be spelled in any letter case.
TEST_F(Drives, FindsTheDcimFolderInAnyLetterCase) {
  touch("dcim/100ABCDE/DSC_0001.JPG");
  const QString lettered = QStringLiteral("E:\\DCIM\\100ABCDE\\DSC_0001.JPG");
  // The path spells DCIM in capitals while the folder on disk is lower case. A second 100 folder
  // under it still counts as a duplicate.
  EXPECT_FALSE(IsDcfNumberDuplicated(lettered));
  touch("dcim/100FGHIJ/DSC_0007.JPG");
  EXPECT_TRUE(IsDcfNumberDuplicated(lettered));
}

TEST_F(Drives, AsksBeforeDeletingReadOnlyFiles) {
  lp::test::RecordingMessageSink sink;
  lp::test::ScopedMessageSink scoped(sink);
  const QString locked = touch("a.mp4", false);
  const QString open = touch("b.mp4");
  CDeleteFileList list;
  list.AddFile(locked);
  list.AddFile(open);
  // The missing file is not added, leaving two entries, and the read-only one sets hasReadOnly.
  list.AddFile(QString::fromStdString((card_ / "missing.mp4").string()));
  EXPECT_EQ(list.paths().size(), 2);
  EXPECT_TRUE(list.hasReadOnly());

  sink.queueAnswer(lp::IDCANCEL);
  // Cancel deletes nothing yet still returns 0. The one confirmation shown carries string 256, the
  // program caption, and OK/Cancel with the exclamation icon.
  EXPECT_EQ(list.DeleteFiles(nullptr), 0);
  EXPECT_TRUE(fs::exists(locked.toStdString()));
  EXPECT_TRUE(fs::exists(open.toStdString()));
  ASSERT_EQ(sink.shown().size(), 1u);
  EXPECT_EQ(sink.shown()[0].text, lp::resString(256));
  EXPECT_EQ(sink.shown()[0].caption, "Lumaport 3");
  EXPECT_EQ(sink.shown()[0].flags, unsigned(lp::MB_OKCANCEL | lp::MB_ICONEXCLAMATION));

  sink.queueAnswer(lp::IDOK);
  // OK deletes the read-only file as well, and the list empties.
  EXPECT_EQ(list.DeleteFiles(nullptr), 0);
  EXPECT_FALSE(fs::exists(locked.toStdString()));  // on a card: gone for good
  EXPECT_FALSE(fs::exists(open.toStdString()));
  EXPECT_TRUE(list.paths().isEmpty());
}

TEST(DeleteFiles, MovesFilesOnThePcToTheTrash) {
  lp::test::ScopedRoot root;
  const fs::path videos = lp::paths::videos();
  fs::create_directories(videos);
  // Trashing the same name twice keeps both copies: the second is stored as clip.mp4.2. The info
  // file read below belongs to the first and records its absolute original path.
  for (int i = 0; i < 2; ++i) {
    std::ofstream(videos / "clip.mp4") << i;
    CDeleteFileList list;
    list.AddFile(QString::fromStdString((videos / "clip.mp4").string()));
    EXPECT_EQ(list.DeleteFiles(nullptr), 0);
    EXPECT_FALSE(fs::exists(videos / "clip.mp4"));
  }
  const fs::path trash = lp::paths::home() / ".local/share/Trash";
  EXPECT_TRUE(fs::exists(trash / "files/clip.mp4"));
  EXPECT_TRUE(fs::exists(trash / "files/clip.mp4.2"));
  std::ifstream info(trash / "info/clip.mp4.trashinfo");
  std::string heading, path;
  std::getline(info, heading);
  std::getline(info, path);
  EXPECT_EQ(heading, "[Trash Info]");
  EXPECT_EQ(path, "Path=" + (videos / "clip.mp4").string());
}

TEST(DeleteFiles, UsesTheTrashOfAnotherVolume) {
  lp::test::ScopedRoot root;
  const fs::path shm = "/dev/shm";
  struct stat home {}, other {};
  fs::create_directories(lp::paths::home());
  // Runs only when /dev/shm sits on a different device from the home folder and is writable, so
  // the move must use that volume's own trash.
  if (stat(lp::paths::home().c_str(), &home) != 0 || stat(shm.c_str(), &other) != 0 ||
      home.st_dev == other.st_dev || access(shm.c_str(), W_OK) != 0)
    GTEST_SKIP() << "no second writable volume";
  std::string folder = (shm / "lp-trash-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const fs::path clip = fs::path(folder) / "clip.mp4";
  std::ofstream(clip) << "x";
  // The per-user trash at the volume's top is named .Trash- followed by the numeric user id.
  const fs::path trash = shm / (".Trash-" + std::to_string(getuid()));
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(trash, ec))) {
    // Anyone may write the volume's top: a link planted under the trash's name is refused
    // and the file stays where it was.
    fs::create_directory_symlink(folder, trash);
    CDeleteFileList planted;
    planted.AddFile(QString::fromStdString(clip.string()));
    // The refusal returns 5, and nothing is created through the link inside the linked folder.
    EXPECT_EQ(planted.DeleteFiles(nullptr), 5);
    fs::remove(trash);
    EXPECT_TRUE(fs::exists(clip));
    EXPECT_FALSE(fs::exists(fs::path(folder) / "files"));
  }
  CDeleteFileList list;
  list.AddFile(QString::fromStdString(clip.string()));
  EXPECT_EQ(list.DeleteFiles(nullptr), 0);
  EXPECT_FALSE(fs::exists(clip));
  // On this volume the recorded path is relative to the volume top: the temporary folder's name,
  // then clip.mp4.
  const fs::path name = fs::path(folder).filename();
  EXPECT_TRUE(fs::exists(trash / "files" / "clip.mp4") ||
              fs::exists(trash / "files" / "clip.mp4.2"));
  // Leave the shared volume as it was.
  for (const char* n : {"clip.mp4", "clip.mp4.2", "clip.mp4.3"}) {
    std::ifstream info(trash / "info" / (std::string(n) + ".trashinfo"));
    std::string heading, path;
    std::getline(info, heading);
    std::getline(info, path);
    // Only entries recording this test's file are removed, so other files in the shared trash
    // stay.
    if (path == "Path=" + (name / "clip.mp4").string()) {
      info.close();
      fs::remove(trash / "files" / n);
      fs::remove(trash / "info" / (std::string(n) + ".trashinfo"));
    }
  }
  fs::remove(folder);
  // The error_code overloads do not throw, so trash folders still holding other entries simply
  // remain.
  fs::remove(trash / "files", ec);
  fs::remove(trash / "info", ec);
  fs::remove(trash, ec);
}

TEST(Texts, TruncateOnCharacterBoundaries) {
  struct {
    std::string in;
    size_t n;
    std::string out;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcdef", 3, "abc..."},
      {"ab\xC3\xA9" "cd", 3, "ab\xC3\xA9..."},             // é is not cut in two
      {"\xE6\x97\xA5\xE6\x9C\xAC", 4, "\xE6\x97\xA5\xE6\x9C\xAC"},  // the walk ends at the end
      {"\xE6\x97\xA5\xE6\x9C\xAC" "x", 4, "\xE6\x97\xA5\xE6\x9C\xAC..."},
  };
  // n is a byte count widened to the end of the character it falls in. In "ab" plus a two-byte é,
  // byte 3 lands inside é, so the cut comes after byte 4. The two three-byte characters with n 4
  // cut at byte 6, which is the whole text, so no dots are added.
  for (const auto& c : cases) {
    std::string text = c.in;
    TruncateWithEllipsis(text, c.n);
    EXPECT_EQ(text, c.out) << c.in;
  }
  EXPECT_TRUE(IsShiftJisLeadByte(0x81));
  EXPECT_FALSE(IsShiftJisLeadByte(0xA0));
}

TEST(Messages, ShowTheStringOfTheCode) {
  // code, conversion text, photo text: the shared codes and where the two tables part
  const int cases[][3] = {{1, 117, 117}, {7, 119, 119}, {9, 269, 269}, {2, 128, 118},
                          {8, 128, 118}, {14, 272, 118}, {11, 128, 15796}};
  // Codes 1, 7 and 9 map to the same string in both tables. Codes 2 and 8 give 128 for movies and
  // 118 for photos, code 14 gives 272 for movies and 118 for photos, and code 11 has its own photo
  // string.
  for (const auto& c : cases) {
    EXPECT_EQ(MovieErrorStringId(c[0]), c[1]) << c[0];
    EXPECT_EQ(StillErrorStringId(c[0]), c[2]) << c[0];
  }
  lp::test::RecordingMessageSink sink;
  lp::test::ScopedMessageSink scoped(sink);
  // Code 5 shows string 174 with only the exclamation flag.
  ShowMovieError(5);
  ASSERT_EQ(sink.shown().size(), 1u);
  EXPECT_EQ(sink.shown()[0].text, lp::resString(174));
  EXPECT_EQ(sink.shown()[0].flags, unsigned(lp::MB_ICONEXCLAMATION));
  // A reason the library gave follows the code's text.
  ShowMovieError(8, "the shared folder /v is writable by every account");
  ASSERT_EQ(sink.shown().size(), 2u);
  EXPECT_EQ(sink.shown()[1].text, lp::resString(128) + "\n\nthe shared folder /v is writable by every account");
}

TEST(Open, ExplainsAMissingFile) {
  lp::test::RecordingMessageSink sink;
  lp::test::ScopedMessageSink scoped(sink);
  // A missing file fails the open and shows string 174, the same one code 5 uses.
  EXPECT_FALSE(ShellOpenFile("/nonexistent/clip.mp4"));
  ASSERT_EQ(sink.shown().size(), 1u);
  EXPECT_EQ(sink.shown()[0].text, lp::resString(174));
}

TEST(Admin, OwnRelocatedStoreCounts) {
  lp::test::ScopedRoot root;
  EXPECT_TRUE(IsUserAdmin());
}

}  // namespace

// Save folders: roots and mount points are refused, and so is a folder other users cannot
// reach or read.
TEST(SaveFolderChecks, DriveRootsAndFoldersOtherUsersCannotUse) {
  lp::test::ScopedRoot root;
  // The root is opened to others so only the folders' own modes decide. closed/inner is 0755 but
  // unreachable behind its 0700 parent.
  ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
  const std::filesystem::path open = root.path() / "open", closed = root.path() / "closed" / "inner";
  std::filesystem::create_directories(open);
  std::filesystem::create_directories(closed);
  ASSERT_EQ(chmod(open.c_str(), 0755), 0);
  ASSERT_EQ(chmod(closed.c_str(), 0755), 0);
  ASSERT_EQ(chmod(closed.parent_path().c_str(), 0700), 0);

  // Both the filesystem root and a mount point such as /proc count as roots. An ordinary folder
  // and the empty string do not.
  EXPECT_TRUE(IsDriveRoot("/"));
  EXPECT_TRUE(IsDriveRoot("/proc"));
  EXPECT_FALSE(IsDriveRoot(open.string()));
  EXPECT_FALSE(IsDriveRoot(""));

  EXPECT_TRUE(IsFolderUsable(open.string()));
  EXPECT_FALSE(IsFolderUsable(closed.string()));
  EXPECT_FALSE(IsFolderUsable((root.path() / "missing").string()));
  EXPECT_FALSE(IsFolderUsable(""));
  // 0711 lets others pass through the folder but not list it, and that is enough to refuse it.
  ASSERT_EQ(chmod(open.c_str(), 0711), 0);
  EXPECT_FALSE(IsFolderUsable(open.string()));
}
