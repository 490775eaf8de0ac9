/*
 * Fills the program's dialog tables and registers the stage's item classes in one call,
 * WireProgram. Each table entry is a lambda or function that opens a modal dialog, mostly parented
 * to whichever window is active when it runs, and turns the dialog's answer into the bool, int,
 * string or list the entry returns. The video, photo and main-window tables are filled field by
 * field. The feed table is replaced as a whole.
 */
#include "lumaport3/wiring.h"

#include <QApplication>

#include "feed_ui/feed_dialogs.h"
#include "feed_ui/rss_manager_dlg.h"
#include "handover_polling/handover_polling.h"
#include "main_window/seams.h"
#include "menubar/menu_bar.h"
#include "photo/page/still_panel.h"
#include "pickbox/quill_dialog.h"
#include "platform/local_path.h"
#include "settings/ClipboardPicture.h"
#include "settings_dialog/info_sheet.h"
#include "settings_dialog/settings_dialog.h"
#include "settings_dialog/wizard_dialog.h"
#include "settings_pages/settings_dialog_model.h"
#include "shared_dialogs/shared_dialogs.h"
#include "stage_glue/stage_custom.h"
#include "video/page/movie_panel.h"
#include "video/page/unsupported_file_dlg.h"
#include "video/page/video_dialogs.h"
#include "video/picker/converted_dlg.h"
#include "video/shortcut/movie_shortcut.h"

namespace lp::program {

namespace {

// Modes handed to CAddFileMsgDlg::SetMode: lists of refused files use 1, the photo page's list of
// missing files uses 2.
constexpr int kNotAddedMode = 1;
constexpr int kNotFoundMode = 2;

// Qt gives nullptr when none of the program's windows is active, so a dialog opened then has no
// parent.
QWidget* activeOwner() { return QApplication::activeWindow(); }

// True only when the settings dialog ends with lp::IDOK; page picks the page it opens on, such as
// kVideoPage.
bool runSettings(int page) { return CPnSettingDlg(page, activeOwner()).DoModal() == lp::IDOK; }

void showFileList(QWidget* parent, int mode, const QString& list) {
  // An empty list shows no dialog at all, so callers can pass whatever they collected.
  if (list.isEmpty()) return;
  CAddFileMsgDlg dialog(parent);
  dialog.SetMode(mode);
  dialog.m_strFileList = list;
  dialog.DoModal();
}

void registerItemClasses() {
  CPnClassFactoryCustom::RegisterItemClass(QStringLiteral("CPnItemMovieFileViewerPanel"),
                                           [] { return new CPnItemMovieFileViewerPanel; });
  CPnItemFileViewerPanel::Register();
  lp::RegisterControlPanelItem();
  lp::feed_ui::RegisterFeedViewerPanelItem();
  // The items no library of ours implements stand as placeholders; the menu bar is ours.
  RegisterPlaceholderItems();
  RegisterMenuBarItem();
}

void wireVideoDialogs(VideoDialogs& video) {
  video.settings = [] { return runSettings(settings_pages::kVideoPage); };
  video.setupWizard = [] { return CWizardDlg(nullptr).DoModal() == lp::IDOK; };
  video.propertySheet = [](const QString& caption, const QString& path, int restMs, fileprops::CFileInfo* info) {
    settings_dialog::ShowVideoInfoSheet(caption, path, restMs, info, activeOwner());
  };
  // The format list is set before DoModal, and the answer counts only as lp::IDOK or not.
  video.capability = [](const std::vector<int>& formats) {
    CCapabilityMovieDlg dialog(activeOwner());
    dialog.SetFormatList(formats);
    return dialog.DoModal() == lp::IDOK;
  };
  video.singleUnsupportedFile = lp::ShowUnsupportedFile;
  video.unsupportedFileList = [](QWidget* parent, const QString& list) { showFileList(parent, kNotAddedMode, list); };
  video.convertedVideoPicker = lp::RunConvertedVideoPicker;
  video.makeFeedManagerWindow = lp::feed_ui::MakeFeedManagerWindow;
}

void wirePhotoDialogs(PhotoDialogs& photo) {
  // The picker offers local files only: pickerFolders and download stay empty.
  photo.pickPhotos = [] {
    std::vector<lp::PickedPhoto> picked;
    std::unique_ptr<pickbox::QuillDialog> picker = pickbox::makeQuillDialog(activeOwner());
    // A result of zero or below (nothing chosen) returns an empty vector.
    if (picker->OpenDialog(pickbox::kPickPhotos) <= 0) return picked;
    for (const pickbox::FileType& item : picker->GetSelectedList()) {
      lp::PickedPhoto entry;
      entry.path = lp::localpath::fromBytes(item.path);
      entry.contentType = item.kind;
      // Without an attribute only path and contentType are set; title, mimeType and thumbnailPath
      // stay empty.
      if (item.attribute) {
        entry.title = QString::fromStdString(item.attribute->title);
        entry.mimeType = QString::fromStdString(item.attribute->fileType);
        entry.thumbnailPath = QString::fromStdString(item.attribute->thumbnailPath);
      }
      picked.push_back(entry);
    }
    return picked;
  };
  photo.settings = [] { return runSettings(settings_pages::kPhotoPage); };
  photo.capability = [](bool& useCapability) {
    CCapabilityStillDlg dialog(activeOwner());
    dialog.m_bUseCapability = useCapability;
    const int answer = dialog.DoModal();
    // The caller's flag changes only on lp::IDOK, so a cancel leaves it as it was; the raw answer
    // is still returned.
    if (answer == lp::IDOK) useCapability = dialog.m_bUseCapability;
    return answer;
  };
  photo.missingFiles = [](const QString& missing) { showFileList(activeOwner(), kNotFoundMode, missing); };
  photo.unsupportedFiles = [](const QString& refused) { showFileList(activeOwner(), kNotAddedMode, refused); };
  photo.propertySheet = [](const QString& caption, const QString& path, fileprops::CFileInfo& info) {
    settings_dialog::ShowStillInfoSheet(caption, path, &info, activeOwner());
  };
  photo.pasteClipboardPicture = [] {
    CClipboardPicture clipboard;
    // A failed paste gives an empty QString, which callers can test with isEmpty.
    if (!clipboard.PasteClipboardPicture()) return QString();
    return QString::fromStdString(clipboard.GetFilePath());
  };
}

void wireMainWindowParts(MainWindowParts& parts) {
  parts.startupDialogs.movieShortCut = lp::RunMovieShortCut;
  // This table's form takes only a path, so the dialog always gets a null parent.
  parts.startupDialogs.singleUnsupportedFile = [](const QString& path) { lp::ShowUnsupportedFile(nullptr, path); };
  parts.makeFirstRunWizard = settings_dialog::MakeFirstRunWizard;
  // The feed-import cycles reach the store through the feed panel's pick-up handle.
  parts.makeHandOverThreads = [] {
    // Each call builds a new HandOverPolling with its own options, moved in.
    handover::HandOverPolling::Options options;
    options.pickUp = feed_ui::CurrentPickUp;
    options.readClip = CPnItemMovieFileViewerPanel::ClipReader();
    return std::make_unique<handover::HandOverPolling>(std::move(options));
  };
}

}  // namespace

// The item classes are registered before any table is filled.
void WireProgram() {
  registerItemClasses();
  wireVideoDialogs(videoDialogs());
  wirePhotoDialogs(photoDialogs());
  wireMainWindowParts(mainWindowParts());
  // Assigned whole, so anything set on this table earlier is replaced.
  feed_ui::feedDialogs() = feed_ui::MakeFeedDialogs();
}

}  // namespace lp::program
