/*
 * Tests the file helpers of a batch: the player folder a conversion creates, the leftovers a
 * stopped conversion may leave, which copies in the save folder count as the program's own, and
 * which thumbnails are the library's. A second fixture converts a real short clip and then writes
 * cover art into the output from either a source clip or a picker item's stored picture.
 */
#include "video/model/batch_files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QImage>

#include "clipkit/Movie.h"
#include "fileprops/FileInfo.h"
#include "movie_test_support.h"
#include "test_support.h"

namespace {

using namespace lp::video;

// The name decides the suffix: upper-case "M4V" gives MNV01, while lower-case "m4v" and "MAQ" give
// ANV01. The number in front is movie.GetMaxNum().
TEST(BatchFiles, PlayerFolderByTheOutputsKind) {
  lp::test::TempFolder folder;
  Movie movie;
  struct Case {
    const char* name;
    const char* suffix;
  } cases[] = {{"M4V00001", "MNV01"}, {"m4v00001", "ANV01"}, {"MAQ00001", "ANV01"}};
  for (const Case& c : cases) {
    const fs::path made = MakePlayerFolder(movie, folder.path() / "PALM", c.name);
    EXPECT_EQ(made.parent_path(), folder.path() / "PALM" / "PROGRAMS" / "Flickpad") << c.name;
    EXPECT_EQ(made.filename().string(), std::to_string(movie.GetMaxNum()) + c.suffix) << c.name;
    EXPECT_TRUE(fs::is_directory(made)) << c.name;
  }
}

// Without a device root there are three leftovers: the output and its .tmp and .THM companions
// beside it. With a root a fourth is added, the .MAI under PALM/PROGRAMS/Flickpad in a folder of
// the same name. An empty output yields none.
TEST(BatchFiles, StopLeftoversLookForThePlayerCompanionOnlyOnADevice) {
  const fs::path output = "/media/card/VIDEO/100ANV01/MAQ00001.MP4";
  const std::vector<fs::path> pc = StopLeftovers(output, {});
  EXPECT_EQ(pc, (std::vector<fs::path>{output, "/media/card/VIDEO/100ANV01/MAQ00001.tmp",
                                        "/media/card/VIDEO/100ANV01/MAQ00001.THM"}));
  const std::vector<fs::path> device = StopLeftovers(output, "/media/card");
  ASSERT_EQ(device.size(), 4u);
  EXPECT_EQ(device.back(), fs::path("/media/card/PALM/PROGRAMS/Flickpad/100ANV01/MAQ00001.MAI"));
  EXPECT_TRUE(StopLeftovers({}, "/media/card").empty()) << "nothing was being written";
}

// One converted output sits in the save folder, next to a camera file copied there. A copy of the
// output sits in a subfolder, and a symlink points at the save folder.
TEST(BatchFiles, SavedCopiesAreOnlyOurOutputsDirectlyInTheSaveFolder) {
  cliptest::MovieEnv env;
  cliptest::ClipSpec spec;
  spec.durationMs = 1000;
  const fs::path camera = env.clip("camera.mp4", spec);
  Movie movie;
  cliptest::RecordingOwner owner;
  _tagMP4CONV_PARAM block = cliptest::pcBlock(env, 2, &owner);
  const fs::path ours = cliptest::convert(movie, camera, block, owner);
  ASSERT_FALSE(ours.empty());
  ASSERT_EQ(ours.parent_path(), env.save);
  const fs::path theirs = env.save / "camera.mp4";
  fs::copy_file(camera, theirs);
  const fs::path nested = env.save / "sub" / ours.filename();
  fs::create_directories(nested.parent_path());
  fs::copy_file(ours, nested);
  const fs::path linked = env.root.path() / "linked";
  fs::create_directory_symlink(env.save, linked);

  struct Case {
    const char* what;
    fs::path source;
    bool deleted;
  } cases[] = {
      {"ours in the save folder", ours, true},
      {"ours through a link to the save folder", linked / ours.filename(), true},
      {"a camera's file in the save folder", theirs, false},
      {"ours in another folder", nested, false},
  };
  // Only a conversion output lying directly in the save folder counts, including when it is
  // reached through the link. It then yields four files, among them its .THM companion.
  for (const Case& c : cases) {
    const std::vector<fs::path> files = SavedCopyFiles(c.source, env.save);
    EXPECT_EQ(!files.empty(), c.deleted) << c.what;
    if (c.deleted) {
      EXPECT_EQ(files.size(), 4u) << c.what;
      EXPECT_NE(std::find(files.begin(), files.end(), CompanionOf(c.source, ".THM")), files.end()) << c.what;
    }
  }
}

// Only paths inside Movie::GetThumbFolder() count. A camera's .THM and an empty path do not.
TEST(BatchFiles, OnlyTheLibrarysThumbnailsAreOurs) {
  lp::test::ScopedRoot root;
  EXPECT_TRUE(IsOwnThumbnail(fs::path(Movie::GetThumbFolder()) / "t1.bmp"));
  EXPECT_FALSE(IsOwnThumbnail(root.path() / "camera.THM"));
  EXPECT_FALSE(IsOwnThumbnail({}));
}

}  // namespace

namespace {

// Each test converts one clip and keeps the output's folder handle, which AddThumbnailToMP4 takes.
class ThumbnailTest : public testing::Test {
 protected:
  fs::path convertClip(const std::string& name) {
    cliptest::ClipSpec spec;
    spec.durationMs = 1000;
    const fs::path source = env_.clip(name, spec);
    Movie movie;
    cliptest::RecordingOwner owner;
    _tagMP4CONV_PARAM block = cliptest::pcBlock(env_, 2, &owner);
    const fs::path output = cliptest::convert(movie, source, block, owner);
    folder_ = movie.GetOutputFolder();
    return output;
  }
  cliptest::MovieEnv env_;
  fileprops::CFileInfo info_;
  std::vector<uint8_t> buffer_;
  lp::Fd folder_;  // the folder the conversion wrote in
};

TEST_F(ThumbnailTest, OutputsGetCoverArtAndStayOurs) {
  const fs::path source = env_.clips / "a.mp4";
  const fs::path output = convertClip("a.mp4");
  ASSERT_FALSE(output.empty());
  // Contents type 1 takes the picture from the source clip. The call returns 1, the output grows,
  // and it stays a CTNV file that IsSupport reports as 0.
  info_.SetFileContentsType(source.string(), 1);
  const auto before = fs::file_size(output);
  EXPECT_EQ(AddThumbnailToMP4(info_, source, folder_.get(), output, buffer_), 1);
  EXPECT_GT(fs::file_size(output), before);
  EXPECT_TRUE(Movie::IsCTNV(output.c_str()));
  EXPECT_EQ(Movie::IsSupport(output.c_str()), 0);
}

TEST_F(ThumbnailTest, PickerItemsUseTheirStoredPicture) {
  const fs::path output = convertClip("b.mp4");
  ASSERT_FALSE(output.empty());
  const std::string item = "picker item";
  // Contents type 5 marks a picker item. Without a stored thumbnail path the call returns 0 and
  // leaves the output's size unchanged.
  info_.SetFileContentsType(item, 5);
  auto before = fs::file_size(output);
  EXPECT_EQ(AddThumbnailToMP4(info_, item, folder_.get(), output, buffer_), 0) << "no stored thumbnail";
  EXPECT_EQ(fs::file_size(output), before);

  const fs::path picture = env_.root.path() / "item.png";
  QImage wide(320, 90, QImage::Format_RGB32);
  wide.fill(Qt::red);
  ASSERT_TRUE(wide.save(QString::fromStdString(picture.string())));
  info_.SetFileThumnailPath(item, picture.string());
  EXPECT_EQ(AddThumbnailToMP4(info_, item, folder_.get(), output, buffer_), 1);
  // The 320x90 picture ends up in a 160x120 buffer at 3 bytes per pixel, whatever its own shape.
  EXPECT_EQ(buffer_.size(), 160u * 120u * 3u);
  EXPECT_GT(fs::file_size(output), before);
  EXPECT_TRUE(Movie::IsCTNV(output.c_str()));
}

}  // namespace
