/*
 * Lets the user pick a save file for the subscribed channels and has the store write them there as
 * OPML. ExportOpmlFile holds a FeedModalState for the whole exchange, so the file picker and any
 * message box run inside it. The folder comes from the chosen path and the file name from
 * OpmlExportFileName.
 */
#include "feed_dialogs/opml_export.h"

#include "brindle/file_picker.h"
#include "brindle/message_box.h"
#include "drive_helpers/drive_helpers.h"
#include "feed_dialogs/feed_modal_state.h"
#include "feeds/rss_manager.h"

#include <QDir>
#include <QFileInfo>
#include <QWidget>

namespace lp::feeds {

namespace {

constexpr int kIdsBadFileName = 359;
const QString kOpmlExtension = QStringLiteral(".opml");

}  // namespace

QString OpmlExportFileName(const QString& chosenName) {
  static const QString forbidden = QStringLiteral("\\/:,;*?\"<>|");
  for (QChar c : chosenName)
    if (forbidden.contains(c)) return {};
  // Examples: "feeds" becomes "feeds.opml", "list.OPML" is kept as it is, and "a:b" gives "".
  if (chosenName.endsWith(kOpmlExtension, Qt::CaseInsensitive)) return chosenName;
  return chosenName + kOpmlExtension;
}

bool ExportOpmlFile(QWidget* feedWindow, const CRSSMamager& store) {
  FeedModalState modal;
  QString chosen;
  if (!lp::filePicker().chooseSaveFile(feedWindow, QStringLiteral("OPML FILE (*.opml)"), chosen))
    return false;
  const QFileInfo file(chosen);
  const QString name = OpmlExportFileName(file.fileName());
  if (name.isEmpty()) {
    BrindleMessageBox(kIdsBadFileName, QString::fromLatin1(kLumaportCaption),
                      lp::MB_ICONEXCLAMATION, feedWindow);
    return false;
  }
  // Written by its full path into the folder the user chose; the process's current
  // directory plays no part.
  if (file.isRelative()) return false;
  // Only a return of 0 from ExportOpml counts as written.
  return store.ExportOpml(file.dir().filePath(name).toStdString()) == 0;
}

}  // namespace lp::feeds
