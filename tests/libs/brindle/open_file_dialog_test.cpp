// The suite's open dialog on a folder of names a camera, a Latin-1 system and a user leave:
// what it lists under each filter, where it goes, and the exact paths (bytes) it gives.
#include "brindle/file_picker.h"
#include "brindle/open_file_dialog.h"
#include "key_click.h"
#include "platform/local_path.h"
#include "platform/registry.h"
#include "test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace lp::test {
namespace {

// Three filters in Qt's "Text (patterns)" form joined by ";;"; the FilterChoices rows use indexes
// 0, 1 and 2 in this order.
const QString kVideoFilter = QStringLiteral("Videos (*.mp4 *.mkv);;Text (*.txt);;All files (*)");
// Raw byte names written to disk: chosenPaths must give these exact bytes back, while the list
// shows the matching *Shown strings, which hold U+FFFD in place of each byte that does not read as
// UTF-8.
const std::string kLatin1Clip = "Caf\xE9 r\xE9sum\xE9.mp4";
const std::string kLatin1Folder = "Dossier \xE9t\xE9";
const std::string kInnerClip = "Plage \xE0 midi.mkv";
const QString kLatin1ClipShown = QStringLiteral(u"Caf\uFFFD r\uFFFDsum\uFFFD.mp4");
const QString kLatin1FolderShown = QStringLiteral(u"Dossier \uFFFDt\uFFFD");
const QString kInnerClipShown = QStringLiteral(u"Plage \uFFFD midi.mkv");
// Valid UTF-8, so it is listed under its own name; toStdString gives the UTF-8 bytes that SetUp
// writes.
const QString kUtf8Clip = QStringLiteral(u"R\u00E9sum\u00E9.mp4");

// Every file holds the four bytes "clip", which is why the listing test expects a size of 4 for
// its last file entry.
void writeFile(const std::string& path) { std::ofstream(path) << "clip"; }

// Runs the event loop in 20 ms slices until the predicate holds; there is no timeout, so a
// condition that never comes true hangs the test.
void waitUntil(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class OpenFileDialogTest : public testing::Test {
 protected:
  // Builds five regular files (one a dot file), one subfolder with one clip, a link to nothing and
  // a FIFO; the listing test shows that only the subfolder and four of the files are listed.
  void SetUp() override {
    base_ = temp_.path().string();
    for (const std::string& name : {kLatin1Clip, kUtf8Clip.toStdString(), std::string("CLIP.MP4"),
                                    std::string("notes.txt"), std::string(".hidden.mp4")})
      writeFile(base_ + "/" + name);
    // ASSERT inside SetUp stops the fixture, so a test never runs on a half-built folder.
    ASSERT_EQ(::mkdir((base_ + "/" + kLatin1Folder).c_str(), 0700), 0);
    writeFile(base_ + "/" + kLatin1Folder + "/" + kInnerClip);
    // Neither is a file to open: a link to nothing and a FIFO.
    ASSERT_EQ(::symlink("nowhere.mp4", (base_ + "/gone.mp4").c_str()), 0);
    ASSERT_EQ(::mkfifo((base_ + "/pipe.mp4").c_str(), 0600), 0);
  }

  // Converts with the same localpath::fromBytes call the tests compare against, so byte names
  // match the dialog's paths exactly.
  QString path(const std::string& name) const { return localpath::fromBytes(base_ + "/" + name); }
  QString base() const { return localpath::fromBytes(base_); }

  // Children are found by object name; a renamed child gives a null pointer and the helpers that
  // use it crash.
  static QTreeWidget* entries(OpenFileDialog& dialog) { return dialog.findChild<QTreeWidget*>(QStringLiteral("entries")); }
  static QLineEdit* field(OpenFileDialog& dialog, const char* name) { return dialog.findChild<QLineEdit*>(QLatin1String(name)); }
  static QPushButton* button(OpenFileDialog& dialog, QDialogButtonBox::StandardButton which) {
    return dialog.findChild<QDialogButtonBox*>()->button(which);
  }
  // Waits for both conditions: while a read runs, folder() still reports the old folder, so the
  // check on the folder alone is not enough.
  static void listed(OpenFileDialog& dialog, const QString& folder) {
    waitUntil([&] { return !dialog.reading() && dialog.folder() == folder; });
  }
  static QStringList shownNames(OpenFileDialog& dialog) {
    QStringList names;
    for (int row = 0; row < entries(dialog)->topLevelItemCount(); ++row) names << entries(dialog)->topLevelItem(row)->text(0);
    return names;
  }
  // Selects exactly the rows whose column 0 text is in the list and clears the rest; NoUpdate
  // moves the current item without changing that selection, so the last selected row ends up
  // current.
  static void select(OpenFileDialog& dialog, const QStringList& shown) {
    QTreeWidget* view = entries(dialog);
    for (int row = 0; row < view->topLevelItemCount(); ++row) {
      QTreeWidgetItem* item = view->topLevelItem(row);
      item->setSelected(shown.contains(item->text(0)));
      if (item->isSelected()) view->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    }
  }
  // A dialog over the fixture's folder, its listing in.
  std::unique_ptr<OpenFileDialog> dialogAtBase(OpenFileDialog::Choice choice = OpenFileDialog::Choice::Files) {
    // goTo starts the read and listed waits for it, so callers get a dialog with its listing in.
    auto dialog = std::make_unique<OpenFileDialog>(nullptr, kVideoFilter, choice);
    dialog->goTo(base());
    listed(*dialog, base());
    return dialog;
  }

  TempFolder temp_;
  // The temporary folder's path as bytes, filled in SetUp.
  std::string base_;
};

TEST_F(OpenFileDialogTest, ListsAFolderByItsEntriesBytes) {
  // listFolder answers at once, unlike the dialog's worker read; error is 0 on success and an
  // errno value otherwise.
  const FolderListing listing = listFolder(base());
  EXPECT_EQ(listing.error, 0);
  QStringList names;
  for (const FolderEntry& entry : listing.entries) names << entry.name;
  // Five entries: the subfolder and four files; the dot file, the dangling link and the FIFO are
  // left out.
  ASSERT_EQ(names.size(), 5);
  EXPECT_EQ(names.front(), localpath::fromBytes(kLatin1Folder));  // folders first
  EXPECT_TRUE(listing.entries.front().folder);
  // The order of files after the folder is not fixed, so they are compared as a set.
  EXPECT_EQ(QSet<QString>(names.begin() + 1, names.end()),
            (QSet<QString>{localpath::fromBytes(kLatin1Clip), kUtf8Clip, QStringLiteral("CLIP.MP4"), QStringLiteral("notes.txt")}));
  EXPECT_EQ(listing.entries.back().size, 4);
  // A file gives ENOTDIR and a missing path ENOENT.
  EXPECT_EQ(listFolder(path(kLatin1Clip)).error, ENOTDIR);
  EXPECT_EQ(listFolder(path("missing")).error, ENOENT);
}

TEST(NameFilterTest, ReadsQtsFilterForm) {
  const std::vector<NameFilter> filters = parseNameFilters(QStringLiteral("Videos (*.mp4 *.mkv);;All files (*);;*.txt"));
  ASSERT_EQ(filters.size(), 3u);
  EXPECT_EQ(filters[0].text, QStringLiteral("Videos (*.mp4 *.mkv)"));
  EXPECT_EQ(filters[0].patterns, (QStringList{QStringLiteral("*.mp4"), QStringLiteral("*.mkv")}));
  EXPECT_EQ(filters[1].patterns, QStringList{QStringLiteral("*")});
  EXPECT_EQ(filters[2].patterns, QStringList{QStringLiteral("*.txt")});
  EXPECT_TRUE(matchesNameFilter(filters[0], QStringLiteral("CLIP.MP4")));
  // Matching reads the shown name: its ".mp4" ending matches, as CLIP.MP4 does despite its upper
  // case.
  EXPECT_TRUE(matchesNameFilter(filters[0], kLatin1ClipShown));
  // A pattern must match the whole name, so ".mp4" in the middle does not count.
  EXPECT_FALSE(matchesNameFilter(filters[0], QStringLiteral("clip.mp4.txt")));
  // An empty filter string still gives one filter, matching every name with "*".
  EXPECT_EQ(parseNameFilters(QString()).front().patterns, QStringList{QStringLiteral("*")});
}

struct FilterRow {
  int choice;
  QStringList files;
};

class FilterChoices : public OpenFileDialogTest, public testing::WithParamInterface<FilterRow> {};

TEST_P(FilterChoices, ShowFoldersAndTheFilesTheyMatch) {
  auto dialog = dialogAtBase();
  // Names are read right after the index changes, with no wait, so the filter applies to the
  // listing already in.
  dialog->findChild<QComboBox*>(QStringLiteral("filter"))->setCurrentIndex(GetParam().choice);
  const QStringList names = shownNames(*dialog);
  ASSERT_FALSE(names.isEmpty());
  // The subfolder comes first under every filter, even one that matches none of its name.
  EXPECT_EQ(names.front(), kLatin1FolderShown);
  EXPECT_EQ(QSet<QString>(names.begin() + 1, names.end()), QSet<QString>(GetParam().files.begin(), GetParam().files.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Filters, FilterChoices,
    testing::Values(FilterRow{0, {kLatin1ClipShown, kUtf8Clip, QStringLiteral("CLIP.MP4")}},
                    FilterRow{1, {QStringLiteral("notes.txt")}},
                    FilterRow{2, {kLatin1ClipShown, kUtf8Clip, QStringLiteral("CLIP.MP4"), QStringLiteral("notes.txt")}}));

TEST_F(OpenFileDialogTest, SeveralChosenFilesKeepTheirBytes) {
  auto dialog = dialogAtBase();
  select(*dialog, {kLatin1ClipShown, QStringLiteral("CLIP.MP4")});
  // Two chosen names, each in double quotes, give four quote marks in the name field.
  EXPECT_EQ(field(*dialog, "name")->text().count(QLatin1Char('"')), 4);
  button(*dialog, QDialogButtonBox::Open)->click();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  const QStringList chosen = dialog->chosenPaths();
  EXPECT_EQ(QSet<QString>(chosen.begin(), chosen.end()), (QSet<QString>{path(kLatin1Clip), path("CLIP.MP4")}));
  // Each returned path is checked on disk, proving its bytes reach the real file.
  for (const QString& each : chosen) EXPECT_TRUE(localpath::exists(each)) << each.toStdString();
}

TEST_F(OpenFileDialogTest, ReturnOrOpenEntersAFolderAndUpLeavesIt) {
  auto dialog = dialogAtBase(OpenFileDialog::Choice::OneFile);
  select(*dialog, {kLatin1FolderShown});
  entries(*dialog)->setFocus();
  const QStringList before = shownNames(*dialog);
  // Return on a selected folder starts a worker read; the next three checks catch the dialog
  // before that listing arrives.
  keyClick(entries(*dialog), Qt::Key_Return);
  // Read on the worker: until its listing comes, the folder shown stays as it was.
  EXPECT_TRUE(dialog->reading());
  EXPECT_EQ(dialog->folder(), base());
  EXPECT_EQ(shownNames(*dialog), before);
  listed(*dialog, path(kLatin1Folder));
  // The folder field shows the localpath::shown form of the path, not its raw bytes.
  EXPECT_EQ(field(*dialog, "folder")->text(), localpath::shown(path(kLatin1Folder)));
  EXPECT_EQ(shownNames(*dialog), QStringList{kInnerClipShown});
  select(*dialog, {kInnerClipShown});
  keyClick(entries(*dialog), Qt::Key_Return);
  // Return on a file accepts; the dialog object lives on, so its Up button is still used after
  // this.
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(dialog->chosenPaths(), QStringList{path(kLatin1Folder + "/" + kInnerClip)});

  dialog->findChild<QPushButton*>(QStringLiteral("up"))->click();
  listed(*dialog, base());
  // Open with a folder selected enters it too.
  select(*dialog, {kLatin1FolderShown});
  // Selecting only a folder leaves the name field empty.
  EXPECT_TRUE(field(*dialog, "name")->text().isEmpty());
  button(*dialog, QDialogButtonBox::Open)->click();
  listed(*dialog, path(kLatin1Folder));
}

TEST_F(OpenFileDialogTest, AFolderTypedIsListed) {
  auto dialog = std::make_unique<OpenFileDialog>(nullptr, kVideoFilter, OpenFileDialog::Choice::Files);
  QLineEdit* folder = field(*dialog, "folder");
  folder->setFocus();
  folder->setText(base());
  keyClick(folder, Qt::Key_Return);
  listed(*dialog, base());
  EXPECT_TRUE(shownNames(*dialog).contains(QStringLiteral("CLIP.MP4")));
  // Return in the folder field lists the folder typed and does not accept the dialog.
  EXPECT_NE(dialog->result(), QDialog::Accepted);
}

TEST_F(OpenFileDialogTest, WhereTheLastFolderIsGoneTheNextOpensAboveIt) {
  {
    OpenFileDialog last(nullptr, kVideoFilter, OpenFileDialog::Choice::Files);
    last.goTo(path(kLatin1Folder));
    listed(last, path(kLatin1Folder));
    last.reject();
  }
  // The folder the last dialog closed in is removed, so the next dialog must fall back to its
  // parent.
  std::filesystem::remove_all(base_ + "/" + kLatin1Folder);
  OpenFileDialog next(nullptr, kVideoFilter, OpenFileDialog::Choice::Files);
  listed(next, base());
  EXPECT_TRUE(shownNames(next).contains(QStringLiteral("CLIP.MP4")));
}

// A dialog never used opens in the folder given (the user's videos); the next, in this run or a
// later one, where the last one closed: its bytes are kept in the user store.
TEST_F(OpenFileDialogTest, OpensFirstInTheGivenFolderThenWhereTheLastClosed) {
  ScopedRoot root;
  {
    // The fourth argument is the folder for a dialog with no stored folder; the field shows it at
    // once, before the listing comes.
    OpenFileDialog first(nullptr, kVideoFilter, OpenFileDialog::Choice::Files, base());
    ASSERT_EQ(field(first, "folder")->text(), localpath::shown(base()));
    listed(first, base());
    first.goTo(path(kLatin1Folder));
    listed(first, path(kLatin1Folder));
    first.reject();
  }
  std::string stored;
  EXPECT_EQ(reg::Key::open(reg::Hive::CurrentUser, "SOFTWARE\\Orvane Corporation\\Lumaport 3\\Open dialog")
                .readString("LastFolder", stored),
            reg::Status::Ok);
  // The stored value is the path's raw bytes, not its shown form.
  EXPECT_EQ(stored, base_ + "/" + kLatin1Folder);
  OpenFileDialog next(nullptr, kVideoFilter, OpenFileDialog::Choice::Files, base());
  // The stored folder wins over the one given, and is set already at construction, with no wait.
  EXPECT_EQ(next.folder(), path(kLatin1Folder));
}

// BASE stands for the folder, SUB for its Latin-1 subfolder's name.
struct TypedRow {
  // The text typed, with BASE and SUB replaced before it is set.
  const char* typed;
  const char* chosen;  // relative to the folder; null: the dialog enters the folder typed
};

class TypedNames : public OpenFileDialogTest, public testing::WithParamInterface<TypedRow> {};

TEST_P(TypedNames, AreChosenOrEntered) {
  auto dialog = dialogAtBase();
  QLineEdit* name = field(*dialog, "name");
  name->setFocus();
  name->setText(QString::fromUtf8(GetParam().typed)
                    .replace(QStringLiteral("BASE"), base())
                    .replace(QStringLiteral("SUB"), localpath::fromBytes(kLatin1Folder)));
  keyClick(name, Qt::Key_Return);
  if (GetParam().chosen) {
    // Acceptance is awaited, as a typed name may be resolved after Return returns.
    waitUntil([&] { return dialog->result() == QDialog::Accepted; });
    QStringList expected;
    // Expected paths are split at '|' and each made absolute under the fixture's folder.
    for (const QString& each : QString::fromUtf8(GetParam().chosen).split(QLatin1Char('|'))) expected << path(each.toStdString());
    EXPECT_EQ(dialog->chosenPaths(), expected);
  } else {
    listed(*dialog, path(kLatin1Folder));
  }
}

INSTANTIATE_TEST_SUITE_P(Typed, TypedNames,
                         testing::Values(TypedRow{"CLIP.MP4", "CLIP.MP4"}, TypedRow{"BASE/notes.txt", "notes.txt"},
                                         TypedRow{"\"CLIP.MP4\" \"notes.txt\"", "CLIP.MP4|notes.txt"},
                                         TypedRow{"missing.mp4", "missing.mp4"},
                                         TypedRow{"SUB", nullptr}, TypedRow{"BASE/SUB", nullptr}));

// The real picker: modal, started where the last dialog left, Cancel gives nothing.
TEST_F(OpenFileDialogTest, ThePickerGivesTheChosenBytesAndRemembersTheFolder) {
  QStringList shownAtStart;
  bool cancel = false;
  QTimer driver;
  driver.setInterval(10);
  // Each tick waits for the modal dialog and its listing, first moves it into the subfolder, then
  // records its names and cancels or opens.
  QObject::connect(&driver, &QTimer::timeout, [&] {
    auto* dialog = dynamic_cast<OpenFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || dialog->reading()) return;
    if (dialog->folder() != path(kLatin1Folder)) {
      dialog->goTo(path(kLatin1Folder));
      return;
    }
    shownAtStart = shownNames(*dialog);
    if (cancel) return button(*dialog, QDialogButtonBox::Cancel)->click();
    select(*dialog, {kInnerClipShown});
    button(*dialog, QDialogButtonBox::Open)->click();
  });
  driver.start();
  QStringList chosen;
  // chooseOpenFiles returns true once Open is clicked, filling chosen with the subfolder clip's
  // byte path.
  ASSERT_TRUE(filePicker().chooseOpenFiles(nullptr, kVideoFilter, {}, chosen));
  EXPECT_EQ(chosen, QStringList{path(kLatin1Folder + "/" + kInnerClip)});

  // The next opens in that folder, its last listing shown while the folder is read again.
  {
    OpenFileDialog next(nullptr, kVideoFilter, OpenFileDialog::Choice::OneFile);
    // A dialog built right after starts reading the remembered folder while showing the listing it
    // last had there.
    EXPECT_TRUE(next.reading());
    EXPECT_EQ(next.folder(), path(kLatin1Folder));
    EXPECT_EQ(shownNames(next), QStringList{kInnerClipShown});
  }
  cancel = true;
  QString one;
  // Cancel makes chooseOpenFile return false and leaves its output empty.
  EXPECT_FALSE(filePicker().chooseOpenFile(nullptr, kVideoFilter, one));
  EXPECT_EQ(shownAtStart, QStringList{kInnerClipShown});
  EXPECT_TRUE(one.isEmpty());
}

}  // namespace
}  // namespace lp::test
