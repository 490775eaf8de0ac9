// The photo page: the panel "FileViewerPanel" with its source list of photos on the PC and its
// target list of the photos in the chosen card's camera folders, the roads by which photos
// arrive, the conversion batch, the target loader, preview, capacity display, sorting, view
// modes and the state of its buttons.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "file_viewer/file_viewer_panel.h"
#include "main_window/seams.h"
#include "photo/target_folders.h"

class CFileLoadDlg;
class CPnProgressDlg;
class QMimeData;
namespace fileprops {
class CFileInfo;
}
namespace lp::photo {
struct SavedStill;
}

namespace lp {

// One record the content picker hands back (its path, kind and attribute fields).
struct PickedPhoto {
  QString path;
  int contentType = 1;  // 1 a photo file; 5-7 picker objects; 9 another kind used like a file
  QString title;
  QString mimeType;       // "type;parameters"
  QString thumbnailPath;  // a picture file the picker made for the object
};

// The dialogs the photo page opens, as entries the program fills with the real ones and tests
// with fakes. An empty entry is skipped as if the dialog had been cancelled.
struct PhotoDialogs {
  // The content picker in photo mode: the chosen records.
  std::function<std::vector<PickedPhoto>()> pickPhotos;
  // May stay empty: the folders whose files the page may delete (the picker's own and the
  // conversion library's thumbnail folder). The program's picker offers local files only and
  // leaves nothing of its own to delete.
  std::vector<std::filesystem::path> pickerFolders;
  // May stay empty: fetches a picker object into a local file (0 and its path on success).
  // The program's picker offers local files only, so it has no objects to fetch.
  std::function<long(const std::string& name, std::string& downloaded,
                     const std::optional<std::string>& extension)>
      download;
  // The settings dialog on its photo page; true on OK.
  std::function<bool()> settings;
  // The capability question: 1 OK (useCapability set), 2 Cancel.
  std::function<int(bool& useCapability)> capability;
  // The notice of selected files that were not found (each path followed by "\r\n").
  std::function<void(const QString& missing)> missingFiles;
  // The notice of added files that are no pictures the page converts (each path followed by
  // "\r\n").
  std::function<void(const QString& refused)> unsupportedFiles;
  // The file information sheet (caption, path, photo flag).
  std::function<void(const QString& caption, const QString& path, fileprops::CFileInfo& info)> propertySheet;
  // The picture on the clipboard saved as a bitmap file; empty when there is none.
  std::function<QString()> pasteClipboardPicture;
};
PhotoDialogs& photoDialogs();

}  // namespace lp

class CPnItemFileViewerPanel : public CPnItemFileViewerBase, public lp::PhotoPage {
  Q_OBJECT

 public:
  class CListView;

  // Item messages of the page's workers.
  static constexpr int kMsgLoaderState = 10001;
  static constexpr int kMsgSetElementText = 10002;
  static constexpr int kMsgStillConverted = 10003;
  // Names the one photo refused among several added (110 names none).
  static constexpr int kCannotConvertNamedString = 15780;

  CPnItemFileViewerPanel();
  ~CPnItemFileViewerPanel() override;

  // Called on the target loader's thread once a photo's texts are on their way to the list,
  // with the photo's index; tests use it to act at a chosen point of a load.
  std::function<void(int)> m_fnLoaderPhotoDone;
  LP_STAGE_CLASS_NAMES(CPnItemPlain, QStringLiteral("CPnItemFileViewerPanel"))

  void OnNotifyMessage(const CItemsMsg& msg) override;
  void OnPageShown() override;
  void OnDrawAfterChildDraw(QPainter& painter, const QRect& rect) override;

  // --- lp::PhotoPage ------------------------------------------------------------------------
  void InitPanel() override;
  void ChooseSourceFiles() override;
  bool IsConverting() const override { return m_bConverting; }
  void UpdatePanelImage() override;
  void RefreshSettingTexts() override;
  void UpdateButtons() override;
  void UpdateAreaVisibility() override;
  void UpdateHelpButton() override;
  void ShowSettings() override;
  void PreviewSelectedSources() override;
  void PreviewSelectedTargets() override;
  void RemoveSelectedSources() override;
  void DeleteSelectedTargets() override;
  void ShowFileProperties(const QString& path) override;
  bool CanOpenSelectedSource() const override;
  bool HasValidSelectedTarget() const override;
  void AddSourceFileList(const QStringList& paths) override;
  void SaveSourceList() override;
  void AddClipboardPicture() override;
  void ConvertSelectedStills() override;
  void RotateSelected90() override { rotateSelected(true); }
  void RotateSelected270() override { rotateSelected(false); }

  // --- Lists and their photos -----------------------------------------------------------------
  CListView* GetSourceList() const;
  CListView* GetTargetList() const;
  // Registers a photo file in the page's information store; false when it is no picture the
  // page reads or the file does not open.
  bool RegisterPhotoFile(const QString& path, int imageIndex);
  // A photo dropped onto the source list: registered and checked.
  void RegisterAddedPhoto(const QString& path, int imageIndex);
  // Picker objects (contents type 5-7).
  void RegisterPickedObject(const lp::PickedPhoto& picked, int imageIndex);
  void ImportPickedFiles();
  // Files refused as no picture the page converts, among offered: 110 for the only one offered,
  // the one named among several, several listed.
  void ShowRefusedFiles(const QStringList& refused, qsizetype offered);
  // The page keys its photos by their names as text: a path whose name holds bytes that are no
  // text (an lp::localpath that is not its own shown form) is not taken, and these are named in
  // one box that asks for a rename (none: no box).
  static bool IsUsableName(const QString& path);
  void ShowUnusableNames(const QStringList& paths);
  void LoadTargetList() override;
  const std::vector<lp::photo::TargetFileEntry>& GetTargetFiles() const { return m_vecTargetFiles; }
  // The setting texts of the page (the "Quality", "Size" and "Capability" boxes).
  QString GetBoxText(const QString& name) const;
  // The still size of a player target; false for any other target.
  bool ReadTargetStillSize();
  // Registers the panel's class with the item factory.
  static void Register();
  // Reads the saved source list back into the source list; the file is deleted afterwards.
  void LoadSourceList();
  // The batch's progress window (while a batch runs).
  CPnProgressDlg* GetProgressDialog() const { return m_pProgressDlg.get(); }
  // Capacity texts: full, free, need (set by UpdateCapacity).
  const QString& GetCapacityText(int index) const { return m_strCapacityText[index]; }
  // The capacity bar's parts in per-mille of the card: used, to be written.
  int GetUsedPerMille() const { return m_nUsedPerMille; }
  int GetNeedPerMille() const { return m_nNeedPerMille; }
  void UpdateCapacity();
  // The temporary copies preview made (one folder each).
  const QStringList& GetPreviewCopies() const { return m_astrPreviewTempFiles; }

 signals:
  // A batch has ended (tests wait for it).
  void batchFinished();

 protected:
  CPnItemListView* newListView() override;
  void orderList(CPnItemListView& list, bool source, const QString& column, int state) override;

 private:
  friend class CListView;
  void rotateSelected(bool clockwise);
  void loadSortSettings();
  void saveSortSettings();
  void setBoxVisible(const QString& name, bool visible);
  void updateSelectAllTitle(bool source);
  void setBoxText(const QString& name, const QString& text);
  void fillSourceElement(const QString& path, CPnItemListViewElement* element);
  void RemoveSourceByPath(const QString& path);
  void AddTargetFile(const QString& path);
  // scale: the thumbnails' device pixel ratio.
  void runLoader(std::vector<lp::photo::TargetFileEntry> entries, std::vector<ItemHandle> elements,
                 bool converting, qreal scale);
  void joinLoader();
  // A turned copy of a photo in a fresh temporary folder (missing when it did not decode).
  QString previewCopy(const QString& shown, int orientation);
  void addSavedStills(const std::vector<lp::photo::SavedStill>& stills);
  bool IsLoaderRunning() const { return m_Loader.joinable(); }

  std::unique_ptr<CFileLoadDlg> m_dlgFileLoad;
  std::unique_ptr<CPnProgressDlg> m_pProgressDlg;
  bool m_bConverting = false;
  QString m_strCapacityText[3];
  int m_nUsedPerMille = 0;
  int m_nNeedPerMille = 0;
  std::vector<std::string> m_astrDcimFolders;
  std::vector<lp::photo::TargetFileEntry> m_vecTargetFiles;
  QStringList m_astrPreviewTempFiles;
  QStringList m_vecClipboardFiles;
  std::atomic<bool> m_bWorkerRunning{false};
  int m_nStillSize1 = 0, m_nStillSize2 = 0, m_nStillSizeKind = 0;
  bool m_bUseCapability = false;
  std::thread m_Loader;
  std::atomic<bool> m_bLoaderStop{false};
  bool m_bLoaderEnded = false;
};

// The source and target lists.
class CPnItemFileViewerPanel::CListView : public CPnItemListView {
  Q_OBJECT

 public:
  class CElement;

  explicit CListView(QWidget* parent = nullptr);
  ~CListView() override;
  LP_STAGE_CLASS_NAMES(CPnItemListView, QStringLiteral("CPnItemFileViewerPanel::CListView"))

  void SetOwnerPanel(CPnItemFileViewerPanel* panel) { m_pOwnerPanel = panel; }
  CPnItemListViewElement* NewElement() override;
  int OnDragEnter(const QMimeData* data, const QPoint& pos) override;
  int OnDragOver(const QMimeData* data, const QPoint& pos) override;
  int OnDrop(const QMimeData* data, const QPoint& pos) override;

  bool IsTargetList() const { return GetName() == QLatin1String("TListView"); }
  CElement* GetPhotoElement(int index) const;
  // The drop import: counts of added, duplicate and unsupported paths; false for the target
  // list.
  // refused: the files refused as no picture the page converts.
  bool ImportDroppedFiles(const QStringList& paths, int& added, int& duplicates, int& unsupported,
                          QStringList* refused = nullptr);

 private:
  int judgeDrag(const QMimeData* data);
  CPnItemFileViewerPanel* m_pOwnerPanel = nullptr;
};

// One photo with its thumbnail.
class CPnItemFileViewerPanel::CListView::CElement : public CPnItemListViewElement {
 public:
  CElement() = default;
  LP_STAGE_CLASS_NAMES(CPnItemListViewElement,
                       QStringLiteral("CPnItemFileViewerPanel::CListView::CElement"))

  // Path, orientation and whether the photo lies in a camera folder; fills the three column
  // texts (width and height 0: read from the file). A file whose size cannot be read is still
  // a row: its file name and "size unknown".
  void SetFile(const QString& path, int orientation, bool dcf, int width, int height);
  // A thumbnail made elsewhere (the target loader).
  void SetThumbnail(const QImage& thumbnail);
  const QImage& GetThumbnail() const { return m_Thumb; }
  bool IsThumbnailPossible() const { return m_bThumbnailPossible; }
  int GetOrientation() const { return m_nOrientation; }
  void OnListViewElementDrawBegin(QPainter& painter, const QRect& rect, const QRect& clip) override;

 private:
  void buildThumbnail();
  QImage m_Thumb;   // upright, turned, fitted into 95 x 95 on white
  QImage m_Framed;  // the framed square drawn
  QString m_strPath;
  int m_nOrientation = 0;
  bool m_bDcf = false;
  bool m_bThumbnailPossible = true;
  bool m_bBuilt = false;
};

namespace lp::photo {

// The column texts of a photo: "FileName", "Date", "Size".
struct PhotoTexts {
  QString fileName, date, size;
  bool sizeKnown = false;
};
// Texts of a photo file (dcf: the camera-style name "100-0001", "_" when its numbers are not
// unique on the card). Width and height 0 are read from the file.
PhotoTexts MakePhotoTexts(const QString& path, bool dcf, int width, int height);
// The thumbnail of a photo: fitted into 95 x 95 on white at scale (its device pixel ratio:
// ThumbnailScale() of the UI thread), turned by the page's code; null when the file does not
// decode.
QImage MakeThumbnail(const QString& path, int orientation, qreal scale);
// The "Date" text of a capture time "YYYY:MM:DD hh:mm:ss" (the user's short date and the time
// with seconds); empty when there is none.
QString CaptureDateText(const std::string& exifDateTime);
// The same as "%04d-%02d-%02d %02d:%02d:%02d" (sort key); empty when there is none.
QString CaptureDateKey(const QString& path);

}  // namespace lp::photo
