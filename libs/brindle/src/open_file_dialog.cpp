/*
 * Lists folders by their raw bytes through POSIX calls and shows them in a dialog for choosing
 * files to open. Every goTo or typed open calls read, which starts a detached thread running
 * listFolder and tags it with a new ticket. The thread posts its listing back to the UI thread,
 * where arrived drops any listing whose ticket is no longer the latest. The threads share a Reads
 * with the dialog; the destructor clears its pointer under the mutex, so a thread that finishes
 * later posts nothing. Tree items hold indexes into listing_, and changing the filter only
 * re-filters the listing already held. On close, a changed folder is stored as the next start
 * folder, and a static keeps the last listing so a reopened dialog shows it at once.
 */
#include "brindle/open_file_dialog.h"

#include "brindle/window_fit.h"
#include "platform/local_path.h"
#include "platform/registry.h"
#include "platform/ui_call.h"

#include <QApplication>
#include <QCollator>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QShowEvent>
#include <QStyle>
#include <QTreeWidget>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lp {

namespace {

// In the same order as the header labels set in the constructor.
enum Column { kNameColumn, kSizeColumn, kModifiedColumn };
// The item data role that holds the entry's index in listing_.entries.
constexpr int kEntryRole = Qt::UserRole;
constexpr int kFilterBoxCharacters = 24;

// The texts Qt's own dialog shows, so that Qt's translations serve this one too.
QString fileDialogText(const char* text) { return QCoreApplication::translate("QFileDialog", text); }
// Column titles come from QFileSystemModel's context, where Qt's translations hold them.
QString columnText(const char* text) { return QCoreApplication::translate("QFileSystemModel", text); }

void sortEntries(std::vector<FolderEntry>& entries) {
  QCollator collator;
  // Numeric, case-insensitive order: "clip2" comes before "clip10", and "apple" before "Banana".
  collator.setNumericMode(true);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::sort(entries.begin(), entries.end(), [&](const FolderEntry& a, const FolderEntry& b) {
    if (a.folder != b.folder) return a.folder;
    const int order = collator.compare(localpath::shown(a.name), localpath::shown(b.name));
    // When the collator ties, as with "a" and "A" or two byte names both shown with U+FFFD, the
    // raw names decide, so the order stays fixed.
    return order != 0 ? order < 0 : a.name < b.name;
  });
}

// Each wildcard becomes a non-capturing group that must match the whole name, and the groups are
// joined by |, so "*.mp4 *.mkv" matches either ending, in any case.
QRegularExpression namesExpression(const QStringList& patterns) {
  QStringList alternatives;
  for (const QString& pattern : patterns)
    alternatives << QStringLiteral("(?:%1)").arg(QRegularExpression::wildcardToRegularExpression(pattern));
  return QRegularExpression(alternatives.join(QLatin1Char('|')), QRegularExpression::CaseInsensitiveOption);
}

// Names typed into the name field: several as Qt's dialog writes them ("a.mp4" "b.mp4"), else one.
QStringList typedNames(const QString& text, bool several) {
  // In a one-file dialog, or for text without a leading quote, the whole text is one name, quotes
  // included.
  if (!several || !text.startsWith(QLatin1Char('"'))) return {text};
  QStringList names;
  // Splitting "\"a.mp4\" \"b.mp4\"" at the quotes gives "", "a.mp4", " ", "b.mp4", ""; the names
  // sit at the odd indexes, and empty quotes are dropped.
  const QStringList parts = text.split(QLatin1Char('"'));
  for (qsizetype i = 1; i < parts.size(); i += 2)
    if (!parts[i].isEmpty()) names << parts[i];
  return names;
}

// Purely textual: "/a/b" gives "/a", and links are not followed.
QString parentFolder(const QString& folder) { return QDir::cleanPath(folder + QStringLiteral("/..")); }

// The last folder a dialog closed in, kept in the user store across runs (as the desktop's
// dialogs keep theirs): its bytes.
constexpr char kDialogKey[] = "SOFTWARE\\Orvane Corporation\\Lumaport 3\\Open dialog";
constexpr char kLastFolderValue[] = "LastFolder";

QString storedLastFolder() {
  std::string bytes;
  const reg::Key key = reg::Key::open(reg::Hive::CurrentUser, kDialogKey);
  // A missing key, a missing value or a failed read all give an empty string, which makes
  // startFolder fall back to its next choice.
  if (!key.valid() || key.readString(kLastFolderValue, bytes) != reg::Status::Ok) return {};
  return localpath::fromBytes(bytes);
}

// The listing last shown, shown again at once when a dialog opens on the same folder.
FolderListing& lastListing() {
  // Shared by every dialog in the process. It is written only by showListing, which runs on the UI
  // thread.
  static FolderListing listing;
  return listing;
}

QString startFolder(const QString& firstFolder) {
  const QString last = storedLastFolder();
  // Order of choice: the stored folder, then firstFolder, then the working folder, and the root
  // when the working folder cannot be read.
  if (!last.isEmpty()) return last;
  if (!firstFolder.isEmpty()) return firstFolder;
  std::error_code noFolder;
  const std::filesystem::path current = std::filesystem::current_path(noFolder);
  return noFolder ? QDir::rootPath() : localpath::fromBytes(current.native());
}

}  // namespace

FolderListing listFolder(const QString& folder) {
  FolderListing listing{folder, 0, {}};
  // O_DIRECTORY makes a path naming a file fail with ENOTDIR, which arrived relies on to tell a
  // typed file name from a folder.
  const int fd = ::open(localpath::toBytes(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* entries = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!entries) {
    // errno comes from whichever of open or fdopendir failed. The descriptor is closed here only
    // when fdopendir failed; otherwise closedir closes it.
    listing.error = errno;
    if (fd >= 0) ::close(fd);
    return listing;
  }
  while (const dirent* entry = ::readdir(entries)) {
    // Skips ".", ".." and every hidden name.
    if (entry->d_name[0] == '.') continue;
    struct stat st {};
    // Flags 0 make fstatat follow links, so a link shows as what it leads to, and a dangling link
    // fails here and is left out.
    if (::fstatat(::dirfd(entries), entry->d_name, &st, 0) != 0) continue;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    listing.entries.push_back({localpath::fromBytes(entry->d_name), S_ISDIR(st.st_mode), qint64(st.st_size),
                               QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec)});
  }
  ::closedir(entries);
  sortEntries(listing.entries);
  return listing;
}

std::vector<NameFilter> parseNameFilters(const QString& filter) {
  // Takes the parenthesised group at the end of a choice: "Videos (*.mp4 *.mkv)" gives "*.mp4
  // *.mkv". A choice without one is split as a whole, so "*.mp4" yields the pattern "*.mp4".
  static const QRegularExpression patternsInParentheses(QStringLiteral("\\(([^()]*)\\)\\s*$"));
  std::vector<NameFilter> filters;
  for (const QString& choice : filter.split(QStringLiteral(";;"), Qt::SkipEmptyParts)) {
    const QRegularExpressionMatch match = patternsInParentheses.match(choice);
    const QString patterns = match.hasMatch() ? match.captured(1) : choice;
    NameFilter parsed{choice.trimmed(), patterns.split(QLatin1Char(' '), Qt::SkipEmptyParts)};
    // A choice with no patterns, such as "None ()", is dropped.
    if (!parsed.patterns.isEmpty()) filters.push_back(std::move(parsed));
  }
  // An empty filter still yields one choice that shows every file, so filters_ is never empty;
  // showEntries depends on this when it indexes it.
  if (filters.empty()) filters.push_back({QString(), {QStringLiteral("*")}});
  return filters;
}

bool matchesNameFilter(const NameFilter& filter, const QString& name) {
  // The expression is built again on every call.
  return namesExpression(filter.patterns).match(name).hasMatch();
}

// The dialog while it lives: a worker that ends after it hands its listing to nobody.
struct OpenFileDialog::Reads {
  // The mutex is held by a worker from reading dialog until its post is made, and by the
  // destructor while it clears dialog, so the two never overlap.
  std::mutex mutex;
  OpenFileDialog* dialog = nullptr;
};

OpenFileDialog::OpenFileDialog(QWidget* owner, const QString& filter, Choice choice, const QString& firstFolder)
    : QDialog(owner),
      reads_(std::make_shared<Reads>()),
      filters_(parseNameFilters(filter)),
      folderEdit_(new QLineEdit(this)),
      upButton_(new QPushButton(this)),
      entriesView_(new QTreeWidget(this)),
      nameEdit_(new QLineEdit(this)),
      filterBox_(new QComboBox(this)) {
  // Set before the first read below starts a worker.
  reads_->dialog = this;
  setWindowTitle(fileDialogText("Open"));
  folderEdit_->setObjectName(QStringLiteral("folder"));
  upButton_->setObjectName(QStringLiteral("up"));
  upButton_->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
  upButton_->setToolTip(fileDialogText("Parent Directory"));
  // Buttons are not auto-default, so Return is routed by keyPressEvent and does not click
  // whichever button last had focus.
  upButton_->setAutoDefault(false);
  entriesView_->setObjectName(QStringLiteral("entries"));
  entriesView_->setRootIsDecorated(false);
  entriesView_->setItemsExpandable(false);
  entriesView_->setUniformRowHeights(true);
  entriesView_->setAllColumnsShowFocus(true);
  entriesView_->setSelectionMode(choice == Choice::Files ? QAbstractItemView::ExtendedSelection
                                                         : QAbstractItemView::SingleSelection);
  entriesView_->setHeaderLabels({columnText("Name"), columnText("Size"), columnText("Date Modified")});
  entriesView_->header()->setSectionResizeMode(kNameColumn, QHeaderView::Stretch);
  entriesView_->header()->setStretchLastSection(false);
  nameEdit_->setObjectName(QStringLiteral("name"));
  filterBox_->setObjectName(QStringLiteral("filter"));
  // A filter lists many patterns: the box keeps the dialog's width and shows what fits.
  filterBox_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  filterBox_->setMinimumContentsLength(kFilterBoxCharacters);
  for (const NameFilter& each : filters_) filterBox_->addItem(each.text);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, this);
  openButton_ = buttons->button(QDialogButtonBox::Open);
  for (QAbstractButton* button : buttons->buttons())
    if (auto* push = qobject_cast<QPushButton*>(button)) push->setAutoDefault(false);
  // updateOpenButton enables it once a name is typed or a folder is selected.
  openButton_->setEnabled(false);

  auto* grid = new QGridLayout(this);
  auto* folderLabel = new QLabel(fileDialogText("Look in:"), this);
  auto* nameLabel = new QLabel(fileDialogText("File &name:"), this);
  auto* filterLabel = new QLabel(fileDialogText("Files of type:"), this);
  folderLabel->setBuddy(folderEdit_);
  nameLabel->setBuddy(nameEdit_);
  filterLabel->setBuddy(filterBox_);
  grid->addWidget(folderLabel, 0, 0);
  grid->addWidget(folderEdit_, 0, 1);
  grid->addWidget(upButton_, 0, 2);
  grid->addWidget(entriesView_, 1, 0, 1, 3);
  grid->addWidget(nameLabel, 2, 0);
  grid->addWidget(nameEdit_, 2, 1, 1, 2);
  grid->addWidget(filterLabel, 3, 0);
  grid->addWidget(filterBox_, 3, 1, 1, 2);
  grid->addWidget(buttons, 4, 0, 1, 3);
  // The starting size; showEvent then fits the frame inside the screen.
  resize(720, 460);

  connect(upButton_, &QPushButton::clicked, this, [this] { goTo(parentFolder(folder_)); });
  connect(entriesView_, &QTreeWidget::itemSelectionChanged, this, [this] { selectionChanged(); });
  connect(entriesView_, &QTreeWidget::currentItemChanged, this, [this] { updateOpenButton(); });
  connect(entriesView_, &QTreeWidget::itemDoubleClicked, this, [this] { activated(); });
  connect(nameEdit_, &QLineEdit::textChanged, this, [this] { updateOpenButton(); });
  // A filter change re-filters the listing already held and starts no read.
  connect(filterBox_, &QComboBox::currentIndexChanged, this, [this] { showEntries(); });
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { openChosen(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  startFolder_ = startFolder(firstFolder);
  const QString& start = startFolder_;
  // The cached listing shows at once, but goTo still reads the folder again, so changes made since
  // then appear when the worker answers.
  if (lastListing().folder == start && lastListing().error == 0) showListing(lastListing());
  else folderEdit_->setText(localpath::shown(start));
  goTo(start);
  // Typing starts in the name field.
  nameEdit_->setFocus();
}

OpenFileDialog::~OpenFileDialog() {
  std::lock_guard lock(reads_->mutex);
  // A worker that finishes after this finds null and drops its listing.
  reads_->dialog = nullptr;
}

void OpenFileDialog::goTo(const QString& folder) { read(folder, Intent::Enter); }

void OpenFileDialog::done(int result) {
  // The folder is stored on every close, Cancel included, and only when it differs from where the
  // dialog opened.
  ++ticket_;  // a listing still on its way changes nothing now
  reading_ = false;
  entriesView_->viewport()->unsetCursor();
  if (!folder_.isEmpty() && folder_ != startFolder_)
    reg::Key::create(reg::Hive::CurrentUser, kDialogKey).writeString(kLastFolderValue, localpath::toBytes(folder_));
  QDialog::done(result);
}

void OpenFileDialog::keyPressEvent(QKeyEvent* event) {
  // Other keys, Escape among them, keep QDialog's handling.
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return QDialog::keyPressEvent(event);
  QWidget* focus = focusWidget();
  if (focus == folderEdit_) goToTyped();
  else if (focus == entriesView_) activated();
  else if (auto* button = qobject_cast<QPushButton*>(focus)) button->click();
  else openChosen();
}

void OpenFileDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) KeepWindowOnScreen(this);
}

void OpenFileDialog::read(const QString& path, Intent intent) {
  // Each read gets a new ticket, and only the newest one is shown. The busy cursor stays until
  // arrived or done removes it.
  const quint64 ticket = ++ticket_;
  intent_ = intent;
  reading_ = true;
  entriesView_->viewport()->setCursor(Qt::BusyCursor);
  // The thread is detached and holds its own reference to reads_, so Reads outlives the dialog
  // when a slow mount keeps the thread going after the dialog is gone.
  std::thread([reads = reads_, path, ticket] {
    FolderListing listing = listFolder(path);
    std::lock_guard lock(reads->mutex);
    OpenFileDialog* dialog = reads->dialog;
    if (!dialog) return;
    postCall(dialog, [dialog, ticket, listing = std::move(listing)] { dialog->arrived(ticket, listing); });
  }).detach();
}

void OpenFileDialog::arrived(quint64 ticket, const FolderListing& listing) {
  // Example: goTo(A) takes ticket 1 and goTo(B) takes ticket 2; if A's listing arrives last, it
  // carries 1 and is dropped.
  if (ticket != ticket_) return;
  reading_ = false;
  entriesView_->viewport()->unsetCursor();
  if (listing.error == 0) return showListing(listing);
  // A typed name where no folder stands is the file chosen; the caller says what it cannot read.
  if (intent_ == Intent::EnterOrChoose && (listing.error == ENOTDIR || listing.error == ENOENT))
    return choose({listing.folder});
  // The folder shown, or the one to start in, is gone: the nearest folder above it.
  const bool shownIsGone = folder_.isEmpty() || folder_ == listing.folder;
  // Climbs one folder per failed read until a folder reads; a failure at the root only beeps.
  if (shownIsGone && listing.folder != QDir::rootPath()) return goTo(parentFolder(listing.folder));
  // Any other failure, such as a subfolder that cannot be opened, beeps and puts the folder field
  // back to the folder shown.
  QApplication::beep();
  folderEdit_->setText(localpath::shown(folder_));
}

void OpenFileDialog::showListing(const FolderListing& listing) {
  folder_ = listing.folder;
  listing_ = listing;
  // Cached for the next dialog. Only a successful listing reaches this point.
  lastListing() = listing;
  folderEdit_->setText(localpath::shown(folder_));
  // The up button is disabled at the root, which has no parent.
  upButton_->setEnabled(folder_ != QDir::rootPath());
  showEntries();
}

void OpenFileDialog::showEntries() {
  // An index of -1 (no current choice) is read as 0; filters_ is never empty.
  const NameFilter& filter = filters_[size_t(std::max(0, filterBox_->currentIndex()))];
  const QRegularExpression names = namesExpression(filter.patterns);
  const QLocale locale;
  const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
  const QIcon fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
  entriesView_->clear();
  QList<QTreeWidgetItem*> items;
  for (size_t i = 0; i < listing_.entries.size(); ++i) {
    const FolderEntry& entry = listing_.entries[i];
    const QString shown = localpath::shown(entry.name);
    // Folders are always listed so they can be entered; files must match by the name as shown.
    if (!entry.folder && !names.match(shown).hasMatch()) continue;
    auto* item = new QTreeWidgetItem({shown, entry.folder ? QString() : locale.formattedDataSize(entry.size),
                                      locale.toString(entry.modified, QLocale::ShortFormat)});
    item->setIcon(kNameColumn, entry.folder ? folderIcon : fileIcon);
    item->setTextAlignment(kSizeColumn, Qt::AlignRight | Qt::AlignVCenter);
    // Stores the entry's index so entryAt can map the item back; showEntries rebuilds every item
    // whenever listing_ changes.
    item->setData(kNameColumn, kEntryRole, qulonglong(i));
    items << item;
  }
  entriesView_->addTopLevelItems(items);
  entriesView_->resizeColumnToContents(kSizeColumn);
  entriesView_->resizeColumnToContents(kModifiedColumn);
  // clear() dropped the selection, so the name field and the Open button are brought up to date.
  selectionChanged();
}

const FolderEntry* OpenFileDialog::entryAt(QTreeWidgetItem* item) const {
  if (!item) return nullptr;
  const size_t index = item->data(kNameColumn, kEntryRole).toULongLong();
  // An index outside the listing gives null rather than a dangling entry.
  return index < listing_.entries.size() ? &listing_.entries[index] : nullptr;
}

// The name field follows the selected files, unless the user typed over it.
void OpenFileDialog::selectionChanged() {
  QStringList paths, names;
  for (int row = 0; row < entriesView_->topLevelItemCount(); ++row) {
    QTreeWidgetItem* item = entriesView_->topLevelItem(row);
    const FolderEntry* entry = item->isSelected() ? entryAt(item) : nullptr;
    if (!entry || entry->folder) continue;
    paths << entryPath(*entry);
    names << localpath::shown(entry->name);
  }
  // One file shows its name as is; several are quoted and joined, as in "\"a.mp4\" \"b.mp4\"",
  // which typedNames splits back apart.
  const QString text = names.size() == 1 ? names.front()
                                         : names.isEmpty() ? QString() : QLatin1Char('"') + names.join(QStringLiteral("\" \"")) + QLatin1Char('"');
  // The field counts as following when it still holds what the last selection wrote. Text the user
  // typed stays while only folders are selected, and is replaced once a file is selected.
  const bool followed = nameEdit_->text() == selectionText_;
  selectionText_ = text;
  // The paths are kept beside the text, so openChosen can use their exact bytes while the field is
  // untouched.
  selectionPaths_ = paths;
  if (followed || !text.isEmpty()) nameEdit_->setText(text);
  updateOpenButton();
}

void OpenFileDialog::goToTyped() {
  const QString typed = folderEdit_->text();
  // Unchanged text reads folder_ itself. A name shown with U+FFFD could not be rebuilt from the
  // text.
  goTo(typed == localpath::shown(folder_) ? folder_ : typedPath(typed));
}

void OpenFileDialog::activated() {
  const FolderEntry* entry = entryAt(entriesView_->currentItem());
  // A current folder is entered; anything else is opened as the name field says.
  if (entry && entry->folder) return goTo(entryPath(*entry));
  openChosen();
}

const FolderEntry* OpenFileDialog::selectedFolder() const {
  QTreeWidgetItem* current = entriesView_->currentItem();
  // The current item must also be selected: a Ctrl-click that deselects it leaves it current.
  const FolderEntry* entry = current && current->isSelected() ? entryAt(current) : nullptr;
  return entry && entry->folder ? entry : nullptr;
}

// Open is enabled while a name is typed or a folder is current and selected.
void OpenFileDialog::updateOpenButton() { openButton_->setEnabled(!nameEdit_->text().isEmpty() || selectedFolder()); }

void OpenFileDialog::openChosen() {
  const QString text = nameEdit_->text();
  if (text.isEmpty()) {
    // With an empty name, Open enters the selected folder, or does nothing when none is selected.
    if (const FolderEntry* folder = selectedFolder()) goTo(entryPath(*folder));
    return;
  }
  // An untouched field opens the selected files by their exact paths.
  if (text == selectionText_) return choose(selectionPaths_);
  const QStringList names = typedNames(text, entriesView_->selectionMode() == QAbstractItemView::ExtendedSelection);
  // A single typed name is read first: a folder is entered, and a file or a missing name comes
  // back through arrived as the choice.
  if (names.size() == 1) return read(typedPath(names.front()), Intent::EnterOrChoose);
  QStringList paths;
  for (const QString& name : names) paths << typedPath(name);
  // Several typed names are chosen without being checked.
  choose(paths);
}

void OpenFileDialog::choose(const QStringList& paths) {
  // An empty list leaves the dialog open.
  if (paths.isEmpty()) return;
  chosen_ = paths;
  accept();
}

QString OpenFileDialog::entryPath(const FolderEntry& entry) const {
  // At the root, folder_ already ends in "/", so no "//" is built.
  return folder_.endsWith(QLatin1Char('/')) ? folder_ + entry.name : folder_ + QLatin1Char('/') + entry.name;
}

// cleanPath works on the text alone, so the bytes a name stands for stay as they are.
QString OpenFileDialog::typedPath(const QString& typed) const {
  // A relative name is joined to folder_, so with folder_ "/v", "../x" gives "/x".
  return QDir::cleanPath(typed.startsWith(QLatin1Char('/')) ? typed : folder_ + QLatin1Char('/') + typed);
}

}  // namespace lp
