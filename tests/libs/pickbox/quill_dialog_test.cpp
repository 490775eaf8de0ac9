// The desktop content picker: every chosen file becomes a kind-1 record with its size and times.
#include "pickbox/quill_dialog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>

#include "brindle/file_picker.h"
#include "test_support.h"
#include "video/model/picked_items.h"

namespace lp::test {
namespace {

class ChosenFiles : public lp::FilePicker {
 public:
  bool chooseOpenFiles(QWidget*, const QString& filter, QStringList& files) override {
    filters << filter;
    files = chosen;
    return !chosen.isEmpty();
  }
  bool chooseOpenFile(QWidget*, const QString&, QString&) override { return false; }
  bool chooseSaveFile(QWidget*, const QString&, QString&) override { return false; }
  QStringList chosen, filters;
};

TEST(QuillDialogTest, GivesLocalFilesAsKindOneRecordsWithWallClockTimes) {
  TempFolder folder;
  const auto file = folder.path() / "clip.mp4";
  writeTextFile(file, "twelve bytes");
  ChosenFiles picker;
  picker.chosen = {QString::fromStdString(file.string()), QString::fromStdString((folder.path() / "gone.mp4").string())};
  lp::setFilePicker(&picker);
  auto dialog = pickbox::makeQuillDialog(nullptr);
  ASSERT_EQ(dialog->OpenDialog(pickbox::kPickVideos), 1);
  const std::vector<pickbox::FileType> records = dialog->GetSelectedList();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].path, file.string());
  EXPECT_EQ(records[0].kind, 1);
  EXPECT_EQ(records[0].size, 12);
  EXPECT_FALSE(records[0].attribute);
  struct stat info{};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  std::tm local{};
  localtime_r(&info.st_mtime, &local);
  const lp::video::MetaDateFields fields = lp::video::PickerTimeFields(records[0].written);
  EXPECT_EQ(std::vector<int>({fields.year, fields.month, fields.day, fields.hour, fields.minute, fields.second}),
            std::vector<int>({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                              local.tm_sec}));

  picker.chosen.clear();
  EXPECT_EQ(dialog->OpenDialog(pickbox::kPickPhotos), 0);
  EXPECT_TRUE(dialog->GetSelectedList().empty());
  EXPECT_TRUE(picker.filters[0].contains("*.mp4"));
  EXPECT_TRUE(picker.filters[1].contains("*.jpg"));
  lp::setFilePicker(nullptr);
}

}  // namespace
}  // namespace lp::test
