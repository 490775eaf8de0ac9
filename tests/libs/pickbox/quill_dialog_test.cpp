// The desktop content picker: every chosen file becomes a kind-1 record with its size and times;
// a name it cannot take is named to the user.
#include "pickbox/quill_dialog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "brindle/file_picker.h"
#include "recording_message_sink.h"
#include "test_support.h"
#include "video/model/picked_items.h"

namespace lp::test {
namespace {

class ChosenFiles : public lp::FilePicker {
 public:
  bool chooseOpenFiles(QWidget*, const QString& filter, const QString& firstFolder, QStringList& files) override {
    filters << filter;
    firstFolders << firstFolder;
    files = chosen;
    return !chosen.isEmpty();
  }
  bool chooseOpenFile(QWidget*, const QString&, QString&) override { return false; }
  bool chooseSaveFile(QWidget*, const QString&, QString&) override { return false; }
  QStringList chosen, filters, firstFolders;
};

TEST(QuillDialogTest, GivesLocalFilesAsKindOneRecordsWithWallClockTimes) {
  TempFolder folder;
  const auto file = folder.path() / "clip.mp4";
  writeTextFile(file, "twelve bytes");
  ChosenFiles picker;
  picker.chosen = {QString::fromStdString(file.string())};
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

// The video filter offers every container the converter reads; the photo filter stays as it was.
// A dialog never used before opens in the user's videos, or pictures for photos (relocated too).
TEST(QuillDialogTest, VideoFilterOffersEveryContainerTheConverterReads) {
  ScopedRoot root;
  ChosenFiles picker;
  lp::setFilePicker(&picker);
  auto dialog = pickbox::makeQuillDialog(nullptr);
  dialog->OpenDialog(pickbox::kPickVideos);
  dialog->OpenDialog(pickbox::kPickPhotos);
  lp::setFilePicker(nullptr);
  ASSERT_EQ(picker.filters.size(), 2);
  for (const char* pattern : {"*.mpg", "*.avi", "*.mp4", "*.wmv", "*.vob", "*.ts", "*.m2ts", "*.mts", "*.mkv",
                              "*.webm", "*.flv", "*.3gp"})
    EXPECT_TRUE(picker.filters[0].contains(QLatin1String(pattern) + QLatin1Char(' ')) ||
                picker.filters[0].contains(QLatin1String(pattern) + QLatin1Char(')')))
        << pattern;
  EXPECT_FALSE(picker.filters[1].contains("*.mkv"));
  EXPECT_EQ(picker.firstFolders, (QStringList{QString::fromStdString((root.path() / "home/Videos").string()),
                                              QString::fromStdString((root.path() / "home/Pictures").string())}));
}

// Names typed into the dialog that are no readable file (missing, a folder, a FIFO) are refused and
// all named in one notice, in the dialog's order; the files among them are still taken, whatever
// their extension. With every name refused nothing is chosen, yet the names are still said.
TEST(QuillDialogTest, RefusedTypedNamesAreAlwaysNamed) {
  ASSERT_TRUE(useProgramBundle());
  TempFolder folder;
  const auto clip = folder.path() / "clip.mkv";
  writeTextFile(clip, "bytes");
  const auto fifo = folder.path() / "pipe.ts";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const QString gone = QString::fromStdString((folder.path() / "gone.mp4").string());
  const QString dir = QString::fromStdString(folder.path().string());
  const QString pipe = QString::fromStdString(fifo.string());
  struct Case {
    QStringList chosen;
    int taken;
    QStringList refused;
  };
  const Case cases[] = {
      {{QString::fromStdString(clip.string())}, 1, {}},
      {{gone, QString::fromStdString(clip.string()), dir, pipe}, 1, {gone, dir, pipe}},
      {{gone}, 0, {gone}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen.join(", ").toStdString());
    RecordingMessageSink sink;
    ScopedMessageSink scoped(sink);
    ChosenFiles picker;
    picker.chosen = c.chosen;
    lp::setFilePicker(&picker);
    auto dialog = pickbox::makeQuillDialog(nullptr);
    EXPECT_EQ(dialog->OpenDialog(pickbox::kPickVideos), c.taken);
    lp::setFilePicker(nullptr);
    const std::vector<lp::MessageRequest> shown = sink.shown();
    if (c.refused.isEmpty()) {
      EXPECT_TRUE(shown.empty());
      continue;
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, pickbox::refusedNamesText(c.refused));
    EXPECT_EQ(shown[0].caption, "Lumaport 3");
    EXPECT_TRUE(shown[0].text.endsWith(c.refused.join('\n')));
    EXPECT_TRUE(shown[0].text.startsWith("These names were not added"));
  }
}

// Qt's dialog gives a name that is no UTF-8 with U+FFFD. The one file its folder shows under that
// name is taken by its bytes; names that two files share are said in one box that asks for a
// rename, and neither file is taken for the other.
TEST(QuillDialogTest, NamesQtShowsWithReplacementCharactersAreFoundByTheirBytes) {
  ASSERT_TRUE(useProgramBundle());
  TempFolder folder;
  const auto latin1 = folder.path() / "Caf\xE9 r\xE9sum\xE9.mp4";
  const auto plain = folder.path() / "plain.mp4";
  const auto twin = folder.path() / "\xE9t\xE9.mp4";
  const auto otherTwin = folder.path() / "\xE8t\xE9.mp4";
  for (const auto& file : {latin1, plain, twin, otherTwin}) writeTextFile(file, "bytes");
  const auto asQtGives = [](const std::filesystem::path& file) { return QString::fromStdString(file.string()); };
  RecordingMessageSink sink;
  ScopedMessageSink scoped(sink);
  ChosenFiles picker;
  picker.chosen = {asQtGives(latin1), asQtGives(twin), asQtGives(plain)};
  lp::setFilePicker(&picker);
  auto dialog = pickbox::makeQuillDialog(nullptr);
  EXPECT_EQ(dialog->OpenDialog(pickbox::kPickVideos), 2);
  lp::setFilePicker(nullptr);
  const std::vector<pickbox::FileType> records = dialog->GetSelectedList();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].path, latin1.string());
  EXPECT_EQ(records[0].size, 5);
  EXPECT_EQ(records[1].path, plain.string());
  const std::vector<lp::MessageRequest> shown = sink.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, pickbox::unusableNamesText({asQtGives(twin)}));
  EXPECT_TRUE(shown[0].text.contains(QStringLiteral("Rename"))) << shown[0].text.toStdString();
}

}  // namespace
}  // namespace lp::test
