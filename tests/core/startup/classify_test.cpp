#include "startup/classify.h"
#include "startup/command_line.h"

#include "clip_fixture.h"
#include "platform/local_path.h"
#include "test_support.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// A path as the program holds it: the name's bytes kept where they are no UTF-8.
QString q(const fs::path& p) { return lp::localpath::fromBytes(p.string()); }

class Classify : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path dir = root_.path();
    clip_ = dir / "clip.mp4";
    locked_ = dir / "locked.mp4";
    jpeg_ = dir / "photo.jpg";
    png_ = dir / "picture.png";
    text_ = dir / "notes.mp4";
    cliptest::ClipSpec spec;
    spec.durationMs = 1000;
    ASSERT_TRUE(cliptest::makeClip(clip_, spec));
    spec.encrypt = true;
    ASSERT_TRUE(cliptest::makeClip(locked_, spec));
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(q(jpeg_), "JPEG"));
    ASSERT_TRUE(image.save(q(png_), "PNG"));
    lp::test::writeTextFile(text_, "not a video\n");
    // A JPEG's first bytes and nothing more: its header reads, its picture does not load.
    lp::test::writeTextFile(cutJpeg_, std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10));
  }
  lp::test::ScopedRoot root_;
  fs::path clip_, locked_, jpeg_, png_, text_;
  fs::path cutJpeg_ = root_.path() / "cut.jpg";
};

TEST_F(Classify, SortsEachKindInOrder) {
  const QString missing = q(root_.path() / "missing.mp4");
  const QString folder = q(root_.path());
  lp::startup::ClassifiedFiles out;
  const int result = lp::startup::ClassifyInputFiles(
      {q(png_), q(clip_), q(text_), q(locked_), q(jpeg_), missing, folder}, out);
  EXPECT_EQ(result, lp::startup::kClassifySomeUnsupported);
  EXPECT_EQ(out.movies, QStringList{q(clip_)});
  EXPECT_EQ(out.stills, (QStringList{q(png_), q(jpeg_)}));
  EXPECT_EQ(out.unsupported, (QStringList{q(text_), missing, folder}));
}

TEST_F(Classify, ResultCodes) {
  struct Case {
    const char* name;
    QStringList files;
    int result;
    int movies, stills, unsupported;
  } cases[] = {
      {"refused video only", {q(locked_)}, 5, 0, 0, 0},
      {"refused beside a clip", {q(locked_), q(clip_)}, 5, 1, 0, 0},
      {"photos only", {q(jpeg_), q(png_)}, 0, 0, 2, 0},
      {"all unsupported", {q(text_)}, 4, 0, 0, 1},
      {"a photo that does not load", {q(cutJpeg_), q(jpeg_)}, 4, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lp::startup::ClassifiedFiles out;
    EXPECT_EQ(lp::startup::ClassifyInputFiles(c.files, out), c.result);
    EXPECT_EQ(out.movies.size(), c.movies);
    EXPECT_EQ(out.stills.size(), c.stills);
    EXPECT_EQ(out.unsupported.size(), c.unsupported);
  }
}

// Names that are no UTF-8 (Latin-1 bytes), read from argv as the program reads them, reach the
// converter and the picture reader with their bytes on every road of the command line: plain
// arguments relative to the current folder, "/m", and a "/c" URL.
TEST_F(Classify, Latin1NamesAreTakenOnEveryRoadOfTheCommandLine) {
  const fs::path video = root_.path() / "Caf\xE9 r\xE9sum\xE9.mp4";
  const fs::path photo = root_.path() / "\xC9t\xE9.png";
  fs::copy_file(clip_, video);
  fs::copy_file(png_, photo);
  const auto arg = [](const fs::path& p) { return lp::localpath::fromBytes(p.filename().string()); };
  const auto url = [](const fs::path& p) { return lp::test::fileUrlOfBytes(p.string()).toString(QUrl::FullyEncoded); };
  const QString here = lp::localpath::fromBytes(root_.path().string());
  struct Case {
    const char* road;
    QStringList args;
    QStringList movies, stills;
  } cases[] = {
      {"arguments", {arg(video), arg(photo)}, {q(video)}, {q(photo)}},
      {"/m", {"/m", arg(photo), arg(video)}, {q(video)}, {q(photo)}},
      {"/c", {"/c", url(video)}, {q(video)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.road);
    const lp::startup::StartRequest request = lp::startup::ParseCommandLine(c.args, here);
    lp::startup::ClassifiedFiles out;
    EXPECT_EQ(lp::startup::ClassifyInputFiles(request.files, out), lp::startup::kClassifyAllTaken);
    EXPECT_EQ(out.movies, c.movies);
    EXPECT_EQ(out.stills, c.stills);
  }
}

}  // namespace
