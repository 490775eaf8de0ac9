// Sources whose names are no UTF-8 (Latin-1 bytes) on each road into the source list and across
// a restart: listed under their bytes, shown with U+FFFD.
#include "page_fixture.h"

#include "brindle/open_file_dialog.h"
#include "fileprops/FileInfo.h"
#include "key_click.h"
#include "pickbox/quill_dialog.h"
#include "platform/files.h"
#include "platform/local_path.h"
#include "scripted_file_picker.h"
#include "video/model/saved_sources.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

namespace lp::test {
namespace {

// Each \xE9 byte stands alone, which is no valid UTF-8 sequence, so this name cannot be held as
// UTF-8 text and the clip is created under these raw bytes.
const std::string kLatin1Name = "Caf\xE9 r\xE9sum\xE9";
// What the FileName column must show: each of the three lone bytes of kLatin1Name becomes one
// U+FFFD and every other character stays as it is.
const QString kShownName = QStringLiteral(u"Caf\uFFFD r\uFFFDsum\uFFFD");

enum class Road { CommandLine, Drop, Picker, AddDialog };

// Gives each parameter a readable test name; the trailing return only covers values outside the
// enum.
std::string PrintToString(Road road) {
  switch (road) {
    case Road::CommandLine: return "CommandLine";
    case Road::Drop: return "Drop";
    case Road::Picker: return "Picker";
    case Road::AddDialog: return "AddDialog";
  }
  return {};
}

class Latin1Names : public VideoPageTest, public testing::WithParamInterface<Road> {
 protected:
  // Adds one source through the road under test, so the same checks below run for every way a file
  // reaches the list.
  void add(const QString& path) {
    switch (GetParam()) {
      case Road::CommandLine:
        page_->AddSourceFile(path);
        break;
      case Road::Drop:
        dropFiles({path});
        break;
      case Road::Picker: {
        // Qt's dialog gives the name as it shows it.
        ScriptedFilePicker picker;
        // The answer is the shown form, not the byte-carrying path, yet the test then expects the
        // listed name to equal path, so the page has to get back to the real bytes from it.
        picker.queueAnswer(lp::localpath::shown(path));
        page_->ChooseSourceFiles();
        break;
      }
      case Road::AddDialog: {
        // ChooseSourceFiles runs the modal dialog inside its own event loop; this timer fires
        // there every 10 ms and moves the dialog on one step per tick until it closes, and it
        // stops when it goes out of scope.
        QTimer user;
        user.setInterval(10);
        QObject::connect(&user, &QTimer::timeout, [&] { useAddDialog(path); });
        user.start();
        page_->ChooseSourceFiles();
        break;
      }
    }
  }

  // The desktop's own Add… dialog as a user works it: types the clip's folder, waits for its
  // listing, chooses the file listed under the shown name. Any other dialog is cancelled.
  static void useAddDialog(const QString& path) {
    QWidget* modal = QApplication::activeModalWidget();
    auto* dialog = dynamic_cast<OpenFileDialog*>(modal);
    if (!dialog) {
      if (auto* other = qobject_cast<QDialog*>(modal)) other->reject();
      return;
    }
    // While the dialog is still reading a folder nothing is done; the next tick tries again.
    if (dialog->reading()) return;
    // Everything before the last slash, e.g. "/tmp/x/a.mp4" gives "/tmp/x"; the file's own name is
    // then path.mid(folder.size() + 1), here "a.mp4".
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
    // Typing the folder takes one tick and its listing comes on later ticks, which reach the row
    // search only once dialog->folder() matches.
    if (dialog->folder() != folder) {
      auto* folderField = dialog->findChild<QLineEdit*>(QStringLiteral("folder"));
      folderField->setFocus();
      folderField->setText(lp::localpath::shown(folder));
      keyClick(folderField, Qt::Key_Return);
      return;
    }
    const QList<QTreeWidgetItem*> rows = dialog->findChild<QTreeWidget*>(QStringLiteral("entries"))
                                             ->findItems(lp::localpath::shown(path.mid(folder.size() + 1)), Qt::MatchExactly);
    // Zero or several matching rows cancel the dialog, so the source list stays empty and the
    // checks below fail.
    if (rows.size() != 1) return dialog->reject();
    rows.front()->setSelected(true);
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->click();
  }
};

TEST_P(Latin1Names, AreListedShownAsTextAndKeptAcrossARestart) {
  const fs::path file = clip(kLatin1Name + ".mp4", {.durationMs = 2000});
  const QString path = lp::localpath::fromBytes(file.string());
  add(path);
  EXPECT_TRUE(singleUnsupported.isEmpty()) << singleUnsupported.join(u'\n').toStdString();
  ASSERT_EQ(sourceNames(), QStringList{path});
  EXPECT_EQ(sourceTexts("FileName"), QStringList{kShownName});
  // The clip was made 2000 ms long; reading that length within 40 ms shows the file was opened
  // under its byte name.
  EXPECT_NEAR(page_->GetFileInfo()->GetFileTime(file.string()), 2000, 40);

  page_->SaveMovieSourceList();
  std::string bytes;
  // The saved list is read back as raw bytes so the stored path can be compared byte for byte with
  // the name on disk.
  ASSERT_TRUE(lp::files::readAll(lp::video::OwnSourceListPath(), bytes));
  const auto saved = lp::video::ReadSavedSources(bytes, lp::video::SavedListOrigin::Own,
                                                 lp::video::OwnSourceListPath().string());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved.front().path, file.string());  // the name's own bytes

  // Both the list and the cached file info are emptied so the reload must rebuild the row, its
  // shown name and its length from the saved list alone.
  page_->GetSourceList()->DeleteElementAll();
  page_->GetFileInfo()->Delete(file.string());
  page_->LoadMovieSourceLists();
  EXPECT_EQ(sourceNames(), QStringList{path});
  EXPECT_EQ(sourceTexts("FileName"), QStringList{kShownName});
  EXPECT_NEAR(page_->GetFileInfo()->GetFileTime(file.string()), 2000, 40);
}

// Runs the test once per road; the lambda names each instance through PrintToString.
INSTANTIATE_TEST_SUITE_P(Roads, Latin1Names, testing::Values(Road::CommandLine, Road::Drop, Road::Picker, Road::AddDialog),
                         [](const auto& info) { return PrintToString(info.param); });

}  // namespace
}  // namespace lp::test
