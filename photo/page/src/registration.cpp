// The photo page in the program: its item class and the real dialogs behind its entries.
#include "photo/page/still_panel.h"

#include <QApplication>
#include <QFileDialog>

#include "brindle/message_box.h"
#include "platform/resources.h"
#include "settings/ClipboardPicture.h"
#include "shared_dialogs/shared_dialogs.h"
#include "stage_glue/stage_custom.h"

namespace {

constexpr int kPhotoSourceTitleString = 15002;
constexpr int kNotFoundMode = 2;

QWidget* activeOwner() { return QApplication::activeWindow(); }

}  // namespace

void CPnItemFileViewerPanel::Register() {
  CPnClassFactoryCustom::RegisterItemClass(QStringLiteral("CPnItemFileViewerPanel"),
                                           [] { return new CPnItemFileViewerPanel; });
  lp::PhotoDialogs& dialogs = lp::photoDialogs();
  // The desktop's file chooser stands for the content picker: it gives photo files only.
  dialogs.pickPhotos = [] {
    std::vector<lp::PickedPhoto> picked;
    const QStringList files = QFileDialog::getOpenFileNames(
        activeOwner(), lp::resString(kPhotoSourceTitleString), QString(),
        QStringLiteral("Photos (*.jpg *.jpeg *.jpe *.png *.bmp *.gif *.tif *.tiff);;All files (*)"));
    for (const QString& file : files) picked.push_back({file});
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
