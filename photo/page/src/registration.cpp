// The photo page in the program: its item class and the real dialogs behind its entries.
#include "photo/page/still_panel.h"

#include <QApplication>

#include "brindle/message_box.h"
#include "pickbox/quill_dialog.h"
#include "platform/resources.h"
#include "settings/ClipboardPicture.h"
#include "shared_dialogs/shared_dialogs.h"
#include "stage_glue/stage_custom.h"

namespace {

constexpr int kNotFoundMode = 2;

QWidget* activeOwner() { return QApplication::activeWindow(); }

}  // namespace

void CPnItemFileViewerPanel::Register() {
  CPnClassFactoryCustom::RegisterItemClass(QStringLiteral("CPnItemFileViewerPanel"),
                                           [] { return new CPnItemFileViewerPanel; });
  lp::PhotoDialogs& dialogs = lp::photoDialogs();
  // The content picker in photo mode.
  dialogs.pickPhotos = [] {
    std::vector<lp::PickedPhoto> picked;
    std::unique_ptr<pickbox::QuillDialog> picker = pickbox::makeQuillDialog(activeOwner());
    if (picker->OpenDialog(pickbox::kPickPhotos) <= 0) return picked;
    for (const pickbox::FileType& item : picker->GetSelectedList()) {
      lp::PickedPhoto photo;
      photo.path = QString::fromStdString(item.path);
      photo.contentType = item.kind;
      if (item.attribute) {
        photo.title = QString::fromStdString(item.attribute->title);
        photo.mimeType = QString::fromStdString(item.attribute->fileType);
        photo.thumbnailPath = QString::fromStdString(item.attribute->thumbnailPath);
      }
      picked.push_back(photo);
    }
    return picked;
  };
  dialogs.capability = [](bool& useCapability) {
    CCapabilityStillDlg dialog(activeOwner());
    dialog.m_bUseCapability = useCapability;
    const int answer = dialog.DoModal();
    if (answer == lp::IDOK) useCapability = dialog.m_bUseCapability;
    return answer;
  };
  dialogs.missingFiles = [](const QString& missing) {
    CAddFileMsgDlg dialog(activeOwner());
    dialog.SetMode(kNotFoundMode);
    dialog.m_strFileList = missing;
    dialog.DoModal();
  };
  dialogs.pasteClipboardPicture = [] {
    CClipboardPicture clipboard;
    if (!clipboard.PasteClipboardPicture()) return QString();
    return QString::fromStdString(clipboard.GetFilePath());
  };
}
