// The suite's dialog for choosing files to open. It lists a folder by its entries' bytes, so a
// name that is no UTF-8 (a Latin-1 "Caf\xE9") is listed, shown with U+FFFD, and chosen as the
// exact lp::localpath it is; Qt's own dialog decodes such a name to U+FFFD and leaves it out.
// A folder is read on a worker, so a slow mount never holds the window.
#pragma once

#include <QDateTime>
#include <QDialog>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QComboBox;
class QKeyEvent;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace lp {

// One entry of a folder: its name (an lp::localpath) and what stat says of it, links followed.
struct FolderEntry {
  QString name;
  bool folder = false;
  qint64 size = 0;
  QDateTime modified;
};

// A folder's entries: folders first, then files, each in the order a reader expects of names
// (case aside, numbers by value). Left out, as Qt's dialog leaves them out: hidden (dot)
// entries and whatever is neither a folder nor a regular file (a link that leads nowhere, a
// FIFO, a device). error: errno of opening the folder (ENOTDIR where a file stands), 0 when
// listed.
struct FolderListing {
  QString folder;
  int error = 0;
  std::vector<FolderEntry> entries;
};
// Reads the folder (an lp::localpath) by its bytes. Blocks as long as the file system takes.
FolderListing listFolder(const QString& folder);

// One choice of a filter in Qt's form ("Videos (*.mp4 *.mkv);;All files (*)"): its text as
// written and its name patterns ("*" for a choice without parentheses).
struct NameFilter {
  QString text;
  QStringList patterns;
};
std::vector<NameFilter> parseNameFilters(const QString& filter);
// Whether the name, as shown, matches a pattern of the filter. Case counts for nothing, so a
// camera's CLIP.MP4 shows under "*.mp4".
bool matchesNameFilter(const NameFilter& filter, const QString& name);

class OpenFileDialog : public QDialog {
 public:
  enum class Choice { OneFile, Files };

  // Opens where the last one closed, in this run or an earlier one (kept in the user store); at
  // first in firstFolder (given: the user's videos or pictures), else the working folder.
  // Lists files of the filter's first choice.
  OpenFileDialog(QWidget* owner, const QString& filter, Choice choice, const QString& firstFolder = {});
  ~OpenFileDialog() override;
  OpenFileDialog(const OpenFileDialog&) = delete;
  OpenFileDialog& operator=(const OpenFileDialog&) = delete;

  // The chosen files' absolute paths (lp::localpath), once accepted.
  QStringList chosenPaths() const { return chosen_; }
  // The folder listed (an lp::localpath), and whether a read is still under way.
  QString folder() const { return folder_; }
  bool reading() const { return reading_; }
  // Reads the folder on the worker; its listing replaces the one shown when it arrives.
  void goTo(const QString& folder);

  void done(int result) override;

 protected:
  // Return goes where the focus is: the folder field reads the folder typed, the list enters
  // the current folder or opens the selected files, elsewhere the name field's files open.
  void keyPressEvent(QKeyEvent* event) override;
  // Opens with its frame inside its screen's available area, as the suite's other dialogs.
  void showEvent(QShowEvent* event) override;

 private:
  enum class Intent { Enter, EnterOrChoose };
  struct Reads;

  void read(const QString& path, Intent intent);
  void arrived(quint64 ticket, const FolderListing& listing);
  void showListing(const FolderListing& listing);
  void showEntries();
  void selectionChanged();
  void goToTyped();
  void activated();
  void updateOpenButton();
  void openChosen();
  void choose(const QStringList& paths);
  QString entryPath(const FolderEntry& entry) const;
  QString typedPath(const QString& typed) const;
  const FolderEntry* entryAt(QTreeWidgetItem* item) const;
  // The folder entry under the list's cursor, when it is selected.
  const FolderEntry* selectedFolder() const;

  std::shared_ptr<Reads> reads_;
  quint64 ticket_ = 0;  // the read whose listing is awaited
  Intent intent_ = Intent::Enter;
  bool reading_ = false;
  QString folder_;
  QString startFolder_;  // where it opened: the stored last folder is written only when it changes
  FolderListing listing_;
  std::vector<NameFilter> filters_;
  QString selectionText_;
  QStringList selectionPaths_;
  QStringList chosen_;

  QLineEdit* folderEdit_;
  QPushButton* upButton_;
  QTreeWidget* entriesView_;
  QLineEdit* nameEdit_;
  QComboBox* filterBox_;
  QPushButton* openButton_;
};

}  // namespace lp
