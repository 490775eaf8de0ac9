// The video page: the panel "MovieFileViewerPanel" with its source list of videos on the PC and
// its target list of videos on the chosen device, the roads by which videos arrive, sorting,
// view modes and the page's commands. The conversion batch, the target loader, the saved list
// and the capacity bar plug in through the members marked as their seams.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "file_viewer/file_viewer_panel.h"
#include "main_window/seams.h"
#include "video/model/capacity.h"
#include "video/model/conversion_rules.h"
#include "video/page/batch_state.h"
#include "video/page/drag_examiner.h"
#include "video/model/roads.h"
#include "video/model/saved_sources.h"

class CPnProgressDlg;
class CFileLoadDlg;
class Movie;
struct MovieMetaData;
class QMimeData;
namespace fileprops {
class CFileInfo;
}
namespace lp::video {
struct TargetLoad;
}
namespace pickbox {
struct FileType;
}

class CPnItemMovieFileViewerPanel : public CPnItemFileViewerBase, public lp::VideoPage {
  Q_OBJECT

 public:
  class CListView;

  CPnItemMovieFileViewerPanel();
  ~CPnItemMovieFileViewerPanel() override;
  LP_STAGE_CLASS_NAMES(CPnItemPlain, QStringLiteral("CPnItemMovieFileViewerPanel"))

  void OnNotifyMessage(const CItemsMsg& msg) override;
  void OnPageShown() override;

  // --- lp::VideoPage ------------------------------------------------------------------------
  void InitPanel() override;
  void AddSourceFile(const QString& path, const std::shared_ptr<ClipFacts>& read = nullptr) override;
  // How the page reads a clip, for a worker that reads one for it: every probe's answer and the
  // list's picture at the size the list shows it (taken when asked, on the UI thread).
  static std::function<ClipFacts(const clipkit::SourceFile&)> ClipReader();
  std::function<ClipFacts(const clipkit::SourceFile&)> SourceClipReader() const override { return ClipReader(); }
  void AddDownloadedVideo(const QString& path, const std::shared_ptr<ClipFacts>& read = nullptr) override;
  void AddConvertedVideos() override;
  void RemoveDeletedVideo(const QString& path) override;
  void ChooseSourceFiles() override;
  void OnConvertNotice(unsigned msg, int code) override;
  void CancelBatch() override;
  bool IsConverting() const override { return m_bBatchRunning; }
  void UpdateAutoTransferCountdown() override;
  // Writes the source list to the user's saved list (replaced whole).
  void SaveMovieSourceList() override;
  void UpdatePanelImage() override;
  void RefreshSourceStates(bool force) override;
  void RefreshSettingTexts() override;
  void UpdateButtons() override;
  void UpdateAreaVisibility() override;
  void UpdateHelpButton() override;
  lp::FeedManagerWindow* GetFeedManagerWindow() const override { return m_pRssManagerDlg.get(); }
  void ShowFeedManager(bool show) override;
  bool IsFeedManagerVisible() const override;
  void ShowSetupWizard() override;
  void ShowSettings() override;
  bool CanRenameSelectedSource() const override;
  void BeginRenameSource(const QString& name, int index) override;
  int GetSelectedSourceIndex() const override;
  void StartExportData() override;
  void StartSaveToFolder() override;
  void PreviewSelectedSources() override;
  void PreviewSelectedTargets() override;
  void RemoveSelectedSources() override;
  // Deletes the selected target videos with their companions after asking.
  void DeleteSelectedTargets() override;
  void ShowFileProperties(const QString& path) override;
  bool CanOpenSelectedSource() const override;
  bool CanOpenSelectedTarget() const override;
  bool CanPreviewSelectedSource() const override;
  bool HasValidSelectedTarget() const override;

  // --- Frame ---------------------------------------------------------------------------------
  CListView* GetSourceList() const;
  CListView* GetTargetList() const;
  int GetMaxMovieSizeMs() const { return m_nMaxMovieSizeMs; }
  // The combo blinks (three timer steps 100 ms apart) while this is true.
  bool IsDriveComboBlinking() const { return m_DriveCombo.IsBlinking(); }

  // The "Quality" box after the first-run wizard: the profile's text, squeeze and sound.
  void RefreshQualityText();
  void SetQualityBoxText(const QString& text) { setBoxText(QStringLiteral("Quality"), text); }
  void SetAutoTransferBoxText(const QString& text) { setBoxText(QStringLiteral("AutoTranstimeSetting"), text); }

  // --- Sorting and view modes ---------------------------------------------------------------
  int GetSourceSortOrder() const { return m_nSourceSortOrder; }
  const QString& GetSourceSortColumn() const { return m_strSourceSortColumn; }
  void SaveSortState();
  void UpdateAllSelectButtonTitle() { updateSelectAllTitle(true); }
  void UpdateAllSelectRButtonTitle() { updateSelectAllTitle(false); }

  // --- Commands ------------------------------------------------------------------------------
  bool ConfirmDeviceCapability(char driveLetter);
  QStringList GetSourceFileNames() const;
  bool IsTitleTooLong(const QString& path) const;
  // The feed window's size for a screen: 960 x (720 - taskbar) above 786,431 pixels, else
  // 760 x 570.
  static QSize FeedWindowSize(const lp::ScreenInfo& screen);
  // Where the feed window first opens: a frame (decoration included) of FeedWindowSize centred
  // on the primary screen and kept inside its work area.
  static QRect FeedWindowFrame(const lp::ScreenInfo& screen);

  // --- Capsules (the drag's check and the road) -------------------------------------------
  // id > 0: 1 when the capsule can be converted, else 0; id 0: every capsule of the source
  // list's drag: 1 all, 0 none, 5 some; id < 0: 1.
  int CheckCapsuleValidity(int capsuleId) const;
  int AddRecordedCapsules(int capsuleId);

  // --- Target list ---------------------------------------------------------------------------
  // Rebuilds the target list for the drive of the combo's selection; returns once the loader
  // has filled every element (the loading dialog runs meanwhile).
  void LoadTargetList() override;
  // The target list's paths, element i for path i.
  const std::vector<std::string>& GetTargetFiles() const { return m_TargetFiles; }

  // --- Capacity bar --------------------------------------------------------------------------
  // Draws the bar over the children; the boxes beside it follow once the paint is over.
  void OnDrawAfterChildDraw(QPainter& painter, const QRect& rect) override;
  void DrawCapacityBar(QPainter& painter, const QRect& rect);
  // The used share of the selected device in percent; fills the bar's texts.
  double GetUsedPercent();
  // What the selected sources need on the device in percent of its size; stores the bytes.
  double GetNeedPercent();
  // Bytes kept free on the selected device while something is pending for it.
  double GetTargetReserve();
  double GetNeedBytes() const { return m_dNeedBytes; }

  // --- Saved source list ---------------------------------------------------------------------
  // Reads the own saved list and the hand-over lists into the source list; each file read is
  // deleted once its elements exist.
  void LoadMovieSourceLists();

  // --- File properties and element texts ----------------------------------------------------
  // read: the clip's one read when the caller made it (taken over; the file is not opened
  // again), else the clip is read here. What the read told is kept (GetClipFacts).
  bool StoreVideoFileInfo(const QString& path, int imageIndex, ClipFacts* read = nullptr);
  // With a picker record its times, size and attribute stand in for the capsule's metadata.
  bool StoreCapsuleInfo(const QString& path, int capsuleId, int imageIndex, const pickbox::FileType* record = nullptr);
  // A picker item (contents type 5); the saved-list loader passes no record.
  bool StorePickedItemInfo(const QString& path, int imageIndex, const pickbox::FileType* record = nullptr);
  // A recording (picker kind 9); without a record the file itself is read.
  bool StoreRecordingInfo(const QString& path, const pickbox::FileType* record, int imageIndex);
  void StoreMovieMetaData(const QString& path, int capsuleId);
  // settings: the conversion settings read once for many elements; the kept ones when null.
  void SetStateText(const QString& column, const QString& path, CPnHookListViewElementDraw* hook,
                    const lp::video::DeviceDecisionSettings* settings = nullptr);
  void SetLengthText(const QString& column, const QString& path, qint64 durationMs,
                     CPnHookListViewElementDraw* hook, bool withRest);
  void AppendRestText(const QString& path, CPnHookListViewElementDraw* hook);
  void SetDateText(const QString& column, const QString& path, CPnHookListViewElementDraw* hook);
  bool IsSameFileDate(const QString& path, const QString& text) const;
  void StoreEditedTitle(const QString& path, const QString& text);
  void OnSourceTitleEdited(const QString& path, int index);
  void FillSourceElement(const QString& path, CPnItemListViewElement* element, ClipFacts* read = nullptr);
  // What the one read of each listed clip told (the list's texts and the capacity bar use it).
  const lp::video::KeptClipFacts& GetClipFacts() const { return m_ClipFacts; }

  // --- The drop road (started by the source list's OnDrop) ----------------------------------
  struct DroppedData {
    QStringList files;
    QHash<QString, QByteArray> capsuleBlocks;  // by clipboard format name
  };
  struct DropResult {
    int added = 0, duplicates = 0, refused = 0;
    QStringList refusedPaths;
  };
  DropResult ImportDroppedFiles(const DroppedData& data);
  // The content-picker road ("AddList", 40031): runs the picker and adds what was chosen. The
  // caller holds g_AddingVideos, the transfer hold and the modal state.
  void ImportPickedFiles();
  // True while a road that dispatches events runs (hand-overs then wait for its end).
  bool IsAddingVideos() const;
  // True while the countdown's call of StartExportData runs.
  bool IsAutomaticStart() const { return m_bAutomaticStart; }
  bool IsCapabilityDialogShown() const { return m_bCapabilityDlgShown; }

  // --- Conversion batch (batch_start.cpp, batch_run.cpp, batch_end.cpp) ---------------------
  bool CheckBeforeConvert(const QString& file);
  int CountBatchOutputs();
  bool StartConvertFile(const QString& file, bool toPC);
  void OnConvertTick();
  void OnConvertResult(int code);
  void FinishConvertFile();
  void StopConvertTick();
  void SaveResumeState();
  void RestoreResumeState();
  // Timer 0 of the batch (the page's own); true when started.
  bool SetMainWindowTimer(int id, int elapseMs);
  void ShowBatchProgress(std::vector<int32_t> flags, int64_t convertMs, int64_t copyMs);
  void EndConvertBatch();
  void CleanUpConvertedSources();
  void AddPcOutputsToSources();
  bool ReadConvertedCheck();
  void DeleteSavedCopy(const QString& source);
  bool IsCancelAllRequested() const;
  // The batch's progress window, made on first use.
  CPnProgressDlg& GetProgressDlg();
  const lp::video::BatchState& GetBatchState() const { return m_Batch; }
  Movie& GetMovie() { return *m_pMovie; }

 signals:
  // A drop has been imported and reported (tests wait for it).
  void dropImported();
  // A batch has ended or was cancelled: its state is released.
  void batchEnded();

 protected:
  CPnItemListView* newListView() override;
  void orderList(CPnItemListView& list, bool source, const QString& column, int state) override;

 private:
  friend class CListView;
  // Runs a dialog that may change the settings; on OK the setting texts and states follow.
  void runSettingsDialog(const std::function<bool()>& dialog);
  void updateSelectAllTitle(bool source);
  void setBoxText(const QString& name, const QString& text);
  void reportDuplicates(int count);
  // One refused path: CSingleUnSupportFileDlg; several: the list dialog.
  void reportRefused(const QStringList& paths);
  // facts: the item's file as read once (taken over).
  void storePickedItem(const pickbox::FileType& item, int index, ClipFacts& facts);
  // What a picker record stands for when its properties are stored.
  enum class RecordRole { PickedItem, Capsule, Recording };
  void storePickedRecord(const std::string& key, const pickbox::FileType& record, RecordRole role);
  void storePickedThumbnail(const std::string& key, const pickbox::FileType& item);
  void runQueuedDrop(DroppedData data);
  void addPendingHandOvers();
  // Removes these rows of the source list (any order) with their file records and own
  // thumbnails.
  void removeSourceRows(std::vector<int> indices);
  // Rebuilds properties and elements from saved records; the paths given elements.
  QStringList addSavedSources(const std::vector<lp::video::SavedSource>& records, lp::video::SavedListOrigin origin);
  void fillSavedElement(const QString& path, CPnItemListViewElement* element,
                        const lp::video::DeviceDecisionSettings& settings);
  std::vector<int> addDuplicateTested(const QStringList& paths, int& duplicates) const;
  CPnItemListViewElement* makeElements(const QStringList& paths, std::vector<CPnItemListViewElement*>& made);
  // Fills the made elements one by one, dispatching events before each, until the loading box
  // is cancelled meanwhile; the elements left unfilled then go with their properties. The
  // count filled.
  size_t fillUnlessCanceled(const std::vector<CPnItemListViewElement*>& made, CVideoLoadingDlg* box,
                            const std::function<void(CPnItemListViewElement*)>& fill);
  // Takes a source element out with its properties and the library's own thumbnail it had.
  void dropSourceElement(CListView& list, int index);
  void fillFromProperties(const QString& path, CPnItemListViewElement* element);
  void fillFromMetadata(const QString& path, CPnItemListViewElement* element);
  // Reads a clip once: its facts and, when asked, its picture at the list's size.
  ClipFacts readClip(const QString& path, bool withPicture = true) const;
  // Reads several clips once each on worker threads, so that the UI thread opens none of them
  // (it waits for the last); the facts in the reads' order.
  struct ClipRead {
    std::string path;
    bool withPicture = true;
  };
  std::vector<ClipFacts> readClips(const std::vector<ClipRead>& reads) const;
  // A source's metadata: as its clip's one read gave them, else read now (a source the roads
  // never read, such as a recording).
  MovieMetaData sourceMetaData(const QString& path) const;
  // Gives a file's element its picture: the one its read made, else read when drawn.
  void showSourceVideo(CPnItemListViewElement* element, const QString& path);
  // The picture a file's read made, taken from what is kept of it; null when it made none.
  QImage takeKeptPicture(const QString& path);
  void previewWalk(CListView* list, bool checkContentType);
  QString stateLabel() const;
  // The batch's steps below the panel's public methods.
  void resetBatch(bool toPC);
  void releaseBatch();
  void cancelConvertBatch();
  // Names the batch's sources that ended long before their listed length.
  void tellEndedEarly();
  void finishEndConvertBatch();
  void addOutputsToTargets();
  void removeConvertedSource(const QString& name, bool deleteSavedCopy, QStringList* queued);
  QString batchTitle(const QString& file) const;
  // Cover art goes into an output while the next span converts, and a capsule's or content
  // item's thumbnail is written, one job after the other off the UI thread; readers of outputs
  // wait.
  std::shared_future<void> postProcess(std::function<void()> job);
  bool thumbnailBeingWritten() const;
  void waitForPostProcessing();
  std::string batchFolderText() const;
  bool isListed(const QString& path) const;
  // How often each name stands in the source list: built again only after the list's elements
  // changed otherwise than by makeElements, which adds its own.
  const QHash<QString, int>& listedSourceNames() const;
  void runTargetLoader(CListView* target, const std::filesystem::path& root);
  void onLoaderState(int state);
  void applyLoadedTarget(const CItemsMsg& msg);
  void stopTargetLoader();
  // The drive letter of the combo's selection; 0 for none, the no-device entry or a non-letter.
  char comboDriveLetter() const;
  void applyCapacityItems();

  std::unique_ptr<Movie> m_pMovie;
  std::unique_ptr<lp::FeedManagerWindow> m_pRssManagerDlg;
  int m_nMaxMovieSizeMs = 0;
  // The capacity bar: the need of the last draw, its texts, and what the boxes are to show.
  double m_dNeedBytes = 0;
  lp::video::CapacityTexts m_CapacityTexts;
  lp::video::CapacityTexts m_ShownCapacityTexts;
  bool m_bNeedFull = false;
  bool m_bCapacityItemsQueued = false;
  lp::video::CapacityBarLayout m_DrawnCapacityBar;
  lp::video::CapacityNeedCache m_CapacityNeed;
  lp::video::ConversionSettingsReader m_ConversionSettings;  // of the state texts
  lp::video::KeptClipFacts m_ClipFacts;
  bool m_bCapabilityDlgShown = false;
  bool m_bAutomaticStart = false;
  QStringList m_AddingPaths;
  mutable QHash<QString, int> m_ListedNames;
  mutable uint64_t m_ListedNamesAt = ~uint64_t(0);  // the source list's element change count
  lp::video::PendingHandOvers m_PendingHandOvers;
  // The conversion batch.
  lp::video::BatchState m_Batch;
  lp::video::ConvertNoticeGate m_NoticeGate;
  QPointer<CPnProgressDlg> m_pProgressDlg;  // a child of the main window once shown
  QTimer m_ConvertTimer;     // timer 0
  bool m_bConverting = false;
  bool m_bBatchRunning = false;  // from the start until the batch is released
  int m_nBatchCodeDepth = 0;     // batch code runs (a box may dispatch ticks meanwhile)
  std::shared_future<void> m_PostProcessing;  // the last job posted
  std::shared_future<void> m_ThumbnailWriting;
  std::vector<std::string> m_TargetFiles;
  std::shared_ptr<lp::video::TargetLoad> m_pTargetLoad;
  std::thread m_LoaderThread;
  CFileLoadDlg* m_pFileLoadDlg = nullptr;
};

// The source and target lists.
class CPnItemMovieFileViewerPanel::CListView : public CPnItemListView {
  Q_OBJECT

 public:
  class CElement;

  explicit CListView(QWidget* parent = nullptr);
  ~CListView() override;
  LP_STAGE_CLASS_NAMES(CPnItemListView, QStringLiteral("CPnItemMovieFileViewerPanel::CListView"))

  int SetOwnerPanel(CPnItemMovieFileViewerPanel* panel) {
    m_pOwnerPanel = panel;
    return 1;
  }
  CPnItemListViewElement* NewElement() override;
  int OnDragEnter(const QMimeData* data, const QPoint& pos) override;
  int OnDragOver(const QMimeData* data, const QPoint& pos) override;
  int OnDrop(const QMimeData* data, const QPoint& pos) override;
  void OnPnItemListView_EditBoxGetStringCandidate(int index, const QString& column,
                                                 QStringList& candidates) override;
  void OnPnListViewElementTextChanged(int index, const QString& column, const QString& text) override;

  bool IsTargetList() const { return GetName() == QLatin1String("TListView"); }
  CElement* GetMovieElement(int index) const;
  lp::video::DragExaminer& DragExaminer() { return m_DragExaminer; }
  // The capsules of the drag in progress and their check.
  std::vector<int32_t> m_CapsuleIds;
  int m_nCapsuleCheck = 0;

 private:
  int judgeDrag(const QMimeData* data, bool entering);
  CPnItemMovieFileViewerPanel* m_pOwnerPanel = nullptr;
  lp::video::DragExaminer m_DragExaminer;
  QString m_strEditOldText;
};

// One row: a video file or a capsule, with its thumbnail.
class CPnItemMovieFileViewerPanel::CListView::CElement : public CPnItemListViewElement {
 public:
  CElement() = default;
  LP_STAGE_CLASS_NAMES(CPnItemListViewElement,
                       QStringLiteral("CPnItemMovieFileViewerPanel::CListView::CElement"))

  // The picture's source and capsule id; the thumbnail is made at once.
  void SetVideo(const QString& path, int capsuleId);
  // The video as the target loader read it on its thread: the picture is ready.
  void SetLoadedVideo(const QString& path, const QImage& thumbnail);
  void SetDuration(int ms) {
    if (ms > 0) m_nDurationMs = ms;
  }
  int GetDuration() const { return m_nDurationMs; }
  bool IsValid() const { return m_bValid != 0; }
  void SetValid(bool valid) { m_bValid = valid ? 1 : 0; }
  const QImage& GetThumbnail() const { return m_Thumb; }
  void OnListViewElementDrawBegin(QPainter& painter, const QRect& rect, const QRect& clip) override;

 private:
  void fetchThumbnail();
  QImage m_Thumb;        // as obtained, fitted into 95 x 95
  QImage m_Framed;       // composed into its white, framed box
  QString m_strPath;
  int m_bValid = 1;
  int m_nDurationMs = 0;
  int m_nCapsuleId = 0;
  bool m_bFetched = false;
};
