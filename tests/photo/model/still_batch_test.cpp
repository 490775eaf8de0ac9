/*
 * Runs the threaded still batch against a fake card mounted as drive E and records, in order,
 * every name, error and conversion the worker reports to its sink. The fixture maps E to a
 * temporary card folder and writes real small pictures. run() starts a batch and joins it before
 * returning the recorded lines. The cases cover a failing photo, an unreachable or empty target,
 * cancelling mid-photo, and picker objects downloaded through a callback.
 */
#include "photo/still_batch.h"

#include "picture_fixture.h"
#include "pixkit/pixkit.h"
#include "platform/drive_table.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

namespace fs = std::filesystem;
using lp::photo::BatchPhoto;

// Records what the worker tells the page; cancels when asked to at a given percent.
class RecordingSink : public lp::photo::StillBatchSink {
 public:
  void SetFileName(const std::string& name) override { record("name " + name); }
  void SetPercent(int index, int percent) override {
    // Once the reported percent reaches cancelAtPercent, every later IsCancelled call returns
    // true.
    if (cancelAtPercent >= 0 && percent >= cancelAtPercent) cancelled = true;
  }
  void SetCurrentFileNumber(int number) override {}
  bool IsCancelled() override { return cancelled; }
  void DrawPreviewDib(const StillPreviewInfo& info, const void* bits) override { ++previews; }
  void ShowStillError(int code) override { record("error " + std::to_string(code)); }
  void PostConverted(const std::string& source, const std::string& output) override {
    record("converted " + fs::path(source).filename().string() + " -> " +
           (output.empty() ? "" : fs::path(output).filename().string()));
  }
  void record(const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  }
  std::mutex mutex;
  std::vector<std::string> lines;
  std::atomic<bool> cancelled{false};
  int cancelAtPercent = -1;
  int previews = 0;
};

class StillBatchTest : public testing::Test {
 protected:
  // Maps drive letter E to the card folder in the process drive table. TearDown clears the table
  // so later tests do not see it.
  void SetUp() override {
    lp::pixkit::initialize();
    fs::create_directories(card_);
    lp::drives::Drive e;
    e.letter = 'E';
    e.root = card_;
    lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries({e}));
  }
  void TearDown() override { lp::drives::DriveTable::setProcessTable(nullptr); }
  BatchPhoto photo(const std::string& name) {
    const fs::path path = temp_.path() / name;
    lp::test::savePicture(lp::test::cornerPicture(64, 48), QString::fromStdString(path.string()));
    return {path.string(), "", 0, 1};
  }
  // The batch reads the target letter through target_, and joining before returning means lines is
  // complete and no longer written to.
  std::vector<std::string> run(std::vector<BatchPhoto> photos, char drive = 'E') {
    target_ = drive;
    lp::photo::StillBatchSetup setup;
    setup.photos = std::move(photos);
    lp::photo::StillBatch batch(std::move(setup), target_, sink_);
    batch.start();
    batch.join();
    EXPECT_FALSE(batch.running());
    return sink_.lines;
  }

  lp::test::TempFolder temp_;
  fs::path card_ = temp_.path() / "card";
  std::atomic<char> target_{'E'};
  RecordingSink sink_;
};

TEST_F(StillBatchTest, ConvertsEachPhotoAndSkipsOneThatFails) {
  BatchPhoto missing{(temp_.path() / "gone.jpg").string(), "Gone", 0, 1};
  const auto lines = run({photo("a.jpg"), missing, photo("c.jpg")});
  // A photo with no title is reported by its stem, and one with a title by that title. The missing
  // photo gets error 5 and the batch goes on. Output numbers advance only on success, so c.jpg
  // gets LPST0002.
  const std::vector<std::string> expected = {
      "name a", "converted a.jpg -> LPST0001.JPG", "name Gone", "error 5",
      "name c", "converted c.jpg -> LPST0002.JPG"};
  EXPECT_EQ(lines, expected);
  EXPECT_GE(sink_.previews, 2);
}

TEST_F(StillBatchTest, AnUnreachableTargetEndsTheBatchWithOneMessage) {
  // Drive Q is not in the table. The first photo gets error 4, and the batch ends without naming
  // b.
  const auto lines = run({photo("a.jpg"), photo("b.jpg")}, 'Q');
  EXPECT_EQ(lines, (std::vector<std::string>{"name a", "error 4"}));
}

TEST_F(StillBatchTest, NoDriveStopsBeforeThePhoto) {
  // A target letter of 0 stops after naming the photo, with no error shown.
  EXPECT_EQ(run({photo("a.jpg")}, 0), (std::vector<std::string>{"name a"}));
}

TEST_F(StillBatchTest, CancelMidPhotoLeavesItListedAndNoFile) {
  sink_.cancelAtPercent = 60;
  // Cancelling at 60 percent ends the batch with no conversion reported and no output file left on
  // the card.
  EXPECT_EQ(run({photo("a.jpg"), photo("b.jpg")}), (std::vector<std::string>{"name a"}));
  EXPECT_FALSE(fs::exists(card_ / "DCIM/100LPORT/LPST0001.JPG"));
}

TEST_F(StillBatchTest, PickerObjectsDownloadAndDeleteOnlyInsideTheirFolders) {
  const fs::path pickerFolder = temp_.path() / "picker";
  const fs::path outside = temp_.path() / "outside-thumb.jpg";
  lp::test::writeTextFile(outside, "thumb");
  const BatchPhoto source = photo("src.jpg");
  lp::photo::StillBatchSetup setup;
  // Two picker objects. The first has a thumbnail outside any deletable folder, and the second has
  // none.
  setup.photos = {{"picker://1", "", 0, 5, "one", "image/jpeg:1", outside.string()},
                  {"picker://2", "", 0, 5, "two", "image/jpeg:1", ""}};
  setup.deletableFolders = {pickerFolder};
  std::vector<std::string> asked;
  // Returning -1 for "two" makes its download fail. "one" is copied into the deletable picker
  // folder.
  setup.download = [&](const std::string& name, std::string& downloaded,
                       const std::optional<std::string>& extension) -> long {
    asked.push_back(name + "." + extension.value_or("?"));
    if (name == "two") return -1;
    fs::create_directories(pickerFolder);
    downloaded = (pickerFolder / "one.jpg").string();
    fs::copy_file(source.path, downloaded);
    return 0;
  };
  lp::photo::StillBatch batch(std::move(setup), target_, sink_);
  // Run() executes the batch on this thread, with no start or join.
  batch.Run();
  // The extension passed to the download comes from the type text, so "image/jpeg:1" gives "jpeg".
  EXPECT_EQ(asked, (std::vector<std::string>{"one.jpeg", "two.jpeg"}));
  EXPECT_EQ(sink_.lines, (std::vector<std::string>{"name 1", "converted 1 -> LPST0001.JPG", "name 2",
                                                   "error 5"}));
  // The downloaded copy inside a deletable folder is removed after conversion, but the thumbnail
  // outside those folders stays.
  EXPECT_FALSE(fs::exists(pickerFolder / "one.jpg"));
  EXPECT_TRUE(fs::exists(outside));
}

}  // namespace
