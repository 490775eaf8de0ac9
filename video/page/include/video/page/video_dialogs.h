// The dialogs and windows the video page opens, as entries the program fills with the real
// dialogs (each dialog's own library) and tests fill with fakes. An empty entry is skipped:
// the page then goes on as if the dialog had been cancelled or had shown nothing.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace fileprops {
class CFileInfo;
}

namespace lp {

class FeedManagerWindow;

struct VideoDialogs {
  // The settings dialog on its video page (page 0); true on OK.
  std::function<bool()> settings;
  // The first-run wizard; true on OK.
  std::function<bool()> setupWizard;
  // The file information sheet of a video (caption, path, remaining time in ms, the caller's
  // per-file properties, which the sheet reads and gives the file's times to).
  std::function<void(const QString& caption, const QString& path, int restMs,
                     fileprops::CFileInfo* info)>
      propertySheet;
  // The device capability dialog with the player's format list; true on OK.
  std::function<bool(const std::vector<int>& formats)> capability;
  // One unsupported file (CSingleUnSupportFileDlg) and several (CAddFileMsgDlg, mode 1, the
  // paths each followed by "\r\n").
  std::function<void(QWidget* parent, const QString& path)> singleUnsupportedFile;
  std::function<void(QWidget* parent, const QString& list)> unsupportedFileList;
  // The converted-video picker: true when the user chose; the chosen paths.
  std::function<bool(QStringList& chosen)> convertedVideoPicker;
  // The feed manager window the page owns, made once on its first showing.
  std::function<std::unique_ptr<FeedManagerWindow>()> makeFeedManagerWindow;
};

// The entries in use; the program fills them before the main window is built.
VideoDialogs& videoDialogs();

}  // namespace lp
