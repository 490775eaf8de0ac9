/*
 * Runs the desktop file dialog as the content picker and turns the names it gives into local-file
 * records. OpenDialog passes the names to takeChosenFiles, which reads each through fileRecord,
 * resolves names holding U+FFFD by a folder lookup, and sorts the rest into refused and unusable;
 * their notices are shown after the dialog closes. makeQuillDialog prefers a maker installed by
 * setQuillDialogMaker, kept in one function-local static.
 */
#include "pickbox/quill_dialog.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>
#include <QWidget>

#include "brindle/file_picker.h"
#include "brindle/message_box.h"
#include "platform/local_path.h"
#include "platform/paths.h"
#include "platform/resources.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace pickbox {

namespace {

// Seconds from the FILETIME origin (1601-01-01) to 1970-01-01.
constexpr int64_t kFileTimeEpochSeconds = 11644473600LL;
// FILETIME counts 100-nanosecond ticks.
constexpr int64_t kTicksPerSecond = 10000000;
// Resource strings whose argument receives the names, joined one a line.
constexpr int kRefusedNamesString = 15641;
constexpr int kUnusableNamesString = 15642;

// The page's own extensions and the other containers the conversion library reads.
const char kVideoFilter[] =
    "Videos (*.mpeg *.mpg *.mpa *.mpe *.avi *.qt *.mov *.mqv *.mp4 *.m2t *.m4v *.dvr-ms *.wmv *.div "
    "*.divx *.vob *.ts *.m2ts *.mts *.mkv *.webm *.flv *.3gp);;All files (*)";
const char kPhotoFilter[] = "Photos (*.jpeg *.jpg *.jpe *.bmp *.gif *.tiff *.tif *.png *.prc);;All files (*)";

// A local time's wall-clock fields counted as if they were UTC, in FILETIME ticks.
QDateTime localTime(const struct statx_timestamp& stamp) {
  // fromMSecsSinceEpoch yields a local time; nanoseconds below a millisecond are dropped.
  return QDateTime::fromMSecsSinceEpoch(stamp.tv_sec * 1000LL + stamp.tv_nsec / 1000000);
}

// The local date and time are rebuilt as UTC so the ticks keep the wall-clock reading: a file
// written at 12:00 local in UTC+2 is stored as 12:00, not 10:00. Milliseconds are added apart
// because toSecsSinceEpoch drops them; an invalid time gives 0.
fileprops::FileTime wallClockTicks(const QDateTime& time) {
  if (!time.isValid()) return 0;
  const QDateTime fields(time.date(), time.time(), Qt::UTC);
  return fileprops::FileTime((fields.toSecsSinceEpoch() + kFileTimeEpochSeconds) * kTicksPerSecond +
                             fields.time().msec() * 10000LL);
}

class FileDialogPicker : public QuillDialog {
 public:
  explicit FileDialogPicker(QWidget* owner) : owner_(owner) {}

  // The previous choice is cleared first, so a cancelled dialog leaves no items; any content other
  // than kPickPhotos opens videos. The count covers only the records taken, not the refused or
  // unusable names.
  int OpenDialog(int content) override {
    chosen_.clear();
    QStringList files;
    const QString filter = QLatin1String(content == kPickPhotos ? kPhotoFilter : kVideoFilter);
    const lp::paths::Path first = content == kPickPhotos ? lp::paths::pictures() : lp::paths::videos();
    if (!lp::filePicker().chooseOpenFiles(owner_, filter, lp::localpath::fromBytes(first.native()), files)) return 0;
    ChosenFiles taken = takeChosenFiles(files);
    chosen_ = std::move(taken.records);
    for (const QString& text : {refusedNamesText(taken.refused), unusableNamesText(taken.unusable)})
      if (!text.isEmpty())
        BrindleMessageBox(text, QString::fromLatin1(kLumaportCaption), lp::MB_ICONEXCLAMATION, owner_);
    return int(chosen_.size());
  }
  std::vector<FileType> GetSelectedList() override { return chosen_; }

 private:
  QWidget* owner_;
  std::vector<FileType> chosen_;
};

std::function<std::unique_ptr<QuillDialog>()>& installedMaker() {
  static std::function<std::unique_ptr<QuillDialog>()> maker;
  return maker;
}

}  // namespace

std::unique_ptr<QuillDialog> makeQuillDialog(QWidget* owner) {
  if (installedMaker()) return installedMaker()();
  return std::make_unique<FileDialogPicker>(owner);
}

void setQuillDialogMaker(std::function<std::unique_ptr<QuillDialog>()> maker) { installedMaker() = std::move(maker); }

// statx follows a link, so a link to a regular file is taken, while folders, FIFOs and missing
// names give nullopt. Without a birth time from the file system, created repeats written.
std::optional<FileType> fileRecord(const QString& path) {
  // By the name's bytes: QFileInfo would not find a name that is no UTF-8.
  const std::string absolute = lp::localpath::toBytes(QFileInfo(path).absoluteFilePath());
  struct statx st {};
  if (::statx(AT_FDCWD, absolute.c_str(), 0, STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &st) != 0 ||
      !S_ISREG(st.stx_mode))
    return std::nullopt;
  FileType record;
  record.path = absolute;
  record.kind = 1;
  record.size = int64_t(st.stx_size);
  record.written = wallClockTicks(localTime(st.stx_mtime));
  record.created = (st.stx_mask & STATX_BTIME) ? wallClockTicks(localTime(st.stx_btime)) : record.written;
  return record;
}

// Order is kept. A name holding U+FFFD needs exactly one folder entry shown that way, and that
// entry must itself be a readable regular file; otherwise the name is unusable.
ChosenFiles takeChosenFiles(const QStringList& names) {
  ChosenFiles chosen;
  for (const QString& name : names) {
    if (auto record = fileRecord(name)) {
      chosen.records.push_back(std::move(*record));
      continue;
    }
    // Qt gives a name that is no UTF-8 with U+FFFD: the folder's one entry shown so is the file.
    if (!name.contains(QChar::ReplacementCharacter)) {
      chosen.refused << name;
      continue;
    }
    const QStringList matches = lp::localpath::entriesShownAs(QFileInfo(name).absoluteFilePath());
    auto record = matches.size() == 1 ? fileRecord(matches.first()) : std::nullopt;
    if (record) chosen.records.push_back(std::move(*record));
    else chosen.unusable << name;
  }
  return chosen;
}

QString refusedNamesText(const QStringList& refused) {
  if (refused.isEmpty()) return {};
  return lp::resString(kRefusedNamesString).arg(refused.join(QLatin1Char('\n')));
}

QString unusableNamesText(const QStringList& unusable) {
  if (unusable.isEmpty()) return {};
  return lp::resString(kUnusableNamesString).arg(unusable.join(QLatin1Char('\n')));
}

}  // namespace pickbox
