// CPnMovieShortCut: the conversion dialog the main program runs alone when started with "/g".
// Its arguments are capsule ids of the older TV software; it converts their recordings one
// after another onto the removable drive chosen in its combo, with its own converter, progress
// dialog, 100 ms tick and notice handling. On this platform no TV software exists, so every id
// is refused and the dialog says so and closes (tests stand in a TV source).
#pragma once

#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <vector>

#include "app_windows/progress_dlg.h"
#include "brindle/dialog.h"
#include "clipkit/Movie.h"
#include "drive_helpers/volume_query.h"
#include "video/model/batch_rules.h"

class QPlainTextEdit;
class QSessionManager;
namespace fileprops {
class CFileInfo;
}
namespace lp {
class CommandEndpoint;
}

class CPnMovieShortCut : public BrindleDialog2, public MovieNoticeSink {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 227;
  // Control ids.
  static constexpr int kSettingsBox = 1131;
  static constexpr int kSizeText = 1012;
  static constexpr int kDriveCombo = 1129;
  static constexpr int kStartButton = 1127;
  static constexpr int kCloseButton = 1011;

  explicit CPnMovieShortCut(QWidget* parent = nullptr);
  ~CPnMovieShortCut() override;

  // Only list mode 0 (capsule ids) exists.
  void SetListMode(int mode) { m_nListMode = mode; }
  // Splits the "/g" text into its tokens.
  void ParseFileArguments(const QString& text);
  // Reads the settings and the capsules; false (after 14005, the dialog ending) when every
  // token was refused or there was none.
  bool OnInitDialog() override;

  // Commands: start (1127), close (1011), a drive chosen in the combo.
  void OnStart();
  void OnClose();
  void OnDriveSelChange();
  // The session is ending: false keeps it (asked with 184 while a batch runs).
  bool OnQueryEndSession();

  // The converter's notices arrive here on the UI thread.
  void onMovieNotice(unsigned msg, int code) override;

  // What tests and the program look at.
  Movie& GetMovie() { return *m_pMovie; }
  CPnProgressDlg& GetProgressDlg() { return m_ProgressDlg; }
  const QStringList& GetItemList() const { return m_ItemList; }
  int GetOutputTotal() const { return m_nOutputTotal; }
  bool IsConverting() const { return m_bConverting; }
  bool IsBatchRunning() const { return m_ProgressDlg.IsWindow(); }
  char GetDriveLetter() const { return m_cDriveLetter; }
  QString GetSizeText() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void refreshSettingsText();
  void showEstimatedSize();
  void fillDriveCombo();
  void pollDrives();
  void conversionTick();
  bool StartItem(const QString& path);
  void OnShortCutResult(int code);
  void FinishItem();
  bool startNextPiece();
  bool startNextItem();
  void EndBatch();
  void CloseShortCut();
  void stopDrivePoll();
  void startDrivePoll();
  void ShowItemName(const QString& path);
  void addThumbnail(const QString& output);
  void placePlayerCompanion(const QString& output);
  // The item's title: its metadata title, else its base name.
  static QString ItemTitle(const QString& path);
  int message(int stringId, unsigned flags);
  int message(const QString& text, unsigned flags);
  bool readRoom(lp::VolumeSpace& room);

  // Set while this dialog's own code runs (its message boxes nest event loops): the tick and
  // notices wait for it.
  int m_nBusy = 0;
  int m_nListMode = 0;
  int m_nPartNumber = 1;
  bool m_bConversionOk = false;
  int64_t m_nResumeStart = 0;
  int m_nCapsuleId = 0;
  QString m_strCurrentItem;
  int m_nCurrentIndex = 0;
  QStringList m_ItemList;
  QStringList m_CapsuleIdList;
  QStringList m_Arguments;
  std::vector<int64_t> m_ItemLengths;
  std::vector<int32_t> m_ConvertFlags;
  std::unique_ptr<fileprops::CFileInfo> m_pFileInfo;
  std::unique_ptr<Movie> m_pMovie;
  std::vector<uint8_t> m_ThumbnailBits;
  int64_t m_nTotalLength = 0;
  CPnProgressDlg m_ProgressDlg;
  bool m_bLastPiece = false;
  int m_nOutputTotal = 0;
  int m_nStartedOutputs = 0;
  int64_t m_nPieceLimit = 0;
  int64_t m_nPiecesLeft = 0;
  int64_t m_nCurrentLength = 0;
  bool m_bConverting = false;
  // The batch ends after the running output: it was shortened to the room left.
  bool m_bEndAfterItem = false;
  unsigned m_nDriveMask = 0;
  char m_cDriveLetter = 0;
  lp::video::ConvertNoticeGate m_NoticeGate;
  QTimer m_Tick;
  QTimer m_DrivePoll;
  std::unique_ptr<lp::CommandEndpoint> m_pEndpoint;
  QPlainTextEdit* m_pSettingsBox = nullptr;
};

namespace lp {
// Runs CPnMovieShortCut modally in list mode 0 for the "/g" argument.
void RunMovieShortCut(const QString& argument);
}  // namespace lp
