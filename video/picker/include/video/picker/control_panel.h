// The converted-video list panel "ControlPanel": the converted videos of one folder with their
// pictures, sortable by "FileName", "Long", "Date" and "State", and the picker's commands
// (change the folder, select all, hand the selection back, delete, open, properties, close).
#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>

#include "main_window/seams.h"
#include "platform/fd.h"
#include "stage/list_view.h"
#include "stage/pn_item.h"

namespace fileprops {
class CFileInfo;
}

class CPnItemControlPanel : public CPnItemPlain, public CPnCommandObserver, public lp::ConvertedListPanel {
  Q_OBJECT

 public:
  class CListView;

  CPnItemControlPanel();
  ~CPnItemControlPanel() override;
  LP_STAGE_CLASS_NAMES(CPnItemPlain, QStringLiteral("CPnItemControlPanel"))

  CPnItem* NewItem(const QString& className) override;
  void OnCommand(const CPnCommand& command) override;
  void OnNotifyMessage(const CItemsMsg& msg) override;

  // Starts the panel each time the picker is shown: folder, list, buttons, focus and sort.
  void InitPanel();
  // The picker's window: owner of the folder picker and target of the close requests.
  void SetOwnerWindow(QWidget* owner) { m_pOwner = owner; }
  // Copies the paths "AddList" chose; false (array untouched) when there are none.
  bool CopyChosenFiles(QStringList& chosen) const;
  void UpdateButtons();
  bool IsSingleFileSelected() const override;

  void ChangeFolder();
  void ReloadFileList();
  void ChooseSelectedFiles();
  void CloseWithoutChoice();
  void DeleteSelectedFiles();
  void OpenSelectedFiles();
  void ShowFileProperties(const QString& path);
  void SortByColumn(const QString& column);

  CListView* GetListView() const;
  const QString& GetFolder() const { return m_strFolder; }
  int GetSortOrder() const { return m_nSortOrder; }
  const QString& GetSortColumn() const { return m_strSortColumn; }
  // True while pictures of the present list are still being read.
  bool IsLoadingPictures() const { return m_PictureWorker.joinable() && !m_bPicturesDone; }

 private:
  void loadFolder();
  void loadSortSettings();
  void saveSortSettings();
  void showPopupMenu(const CPnCommand& command);
  // Reads the pictures of the present list on a worker, each file opened below folder.
  void startPictures(lp::Fd folder);
  void stopPictures();
  void closeOwner();
  CPnItemButton* button(const char* name) const;

  QStringList m_FileList;
  QStringList m_ChosenFiles;
  std::unique_ptr<fileprops::CFileInfo> m_pFileInfo;
  QPointer<QWidget> m_pOwner;
  QString m_strFolder;
  int m_nSortOrder = 0;
  QString m_strSortColumn;
  std::thread m_PictureWorker;
  std::atomic<bool> m_bStopPictures{false};
  std::atomic<bool> m_bPicturesDone{false};
};

class CPnItemControlPanel::CListView : public CPnItemListView {
  Q_OBJECT

 public:
  class CElement;
  explicit CListView(QWidget* parent = nullptr);
  LP_STAGE_CLASS_NAMES(CPnItemListView, QStringLiteral("CPnItemControlPanel::CListView"))
  CElement* GetConvertedElement(int index) const;
  CPnItemListViewElement* NewElement() override;
};

class CPnItemControlPanel::CListView::CElement : public CPnItemListViewElement {
 public:
  LP_STAGE_CLASS_NAMES(CPnItemListViewElement, QStringLiteral("CPnItemControlPanel::CListView::CElement"))
  // The picture fitted into 95 x 95; null until the picture worker delivered it.
  void SetThumbnail(const QImage& picture);
  const QImage& GetThumbnail() const { return m_Thumb; }
  void OnListViewElementDrawBegin(QPainter& painter, const QRect& rect, const QRect& clip) override;

 private:
  QImage m_Thumb;
  QImage m_Framed;
};
