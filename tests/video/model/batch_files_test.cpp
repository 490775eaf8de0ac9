#include "video/model/batch_files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "clipkit/Movie.h"
#include "movie_test_support.h"
#include "test_support.h"

namespace {

using namespace lp::video;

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
  for (const Case& c : cases) {
    const std::vector<fs::path> files = SavedCopyFiles(c.source, env.save);
    EXPECT_EQ(!files.empty(), c.deleted) << c.what;
    if (c.deleted) {
      EXPECT_EQ(files.size(), 4u) << c.what;
      EXPECT_NE(std::find(files.begin(), files.end(), CompanionOf(c.source, ".THM")), files.end()) << c.what;
    }
  }
}

TEST(BatchFiles, OnlyTheLibrarysThumbnailsAreOurs) {
  lp::test::ScopedRoot root;
  EXPECT_TRUE(IsOwnThumbnail(fs::path(Movie::GetThumbFolder()) / "t1.bmp"));
  EXPECT_FALSE(IsOwnThumbnail(root.path() / "camera.THM"));
  EXPECT_FALSE(IsOwnThumbnail({}));
}

}  // namespace
