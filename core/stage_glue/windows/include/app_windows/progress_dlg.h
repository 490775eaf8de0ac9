// CPnProgressDlg: the modeless progress window of a conversion or transfer batch (template
// 215, built in code): file line, counter, a bar for the file and one for the batch, the
// percentage, the remaining time, a live thumbnail and the animation, and Cancel. The owner
// feeds it, polls GetCancelState and ends it with DestroyWindow. While it exists the owner
// window is disabled and the modal counter is raised, and the machine stays awake: a coming
// suspend closes the window as its Cancel does, and waits until the owner's cancel has run.
#pragma once

#include <QBasicTimer>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "app_windows/progress_estimator.h"
#include "brindle/dialog.h"
#include "platform/sleep_inhibitor.h"

class CPnProgressDlg : public BrindleDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 215;
  // Modes: photos to a card (1) or another drive (2), videos to a card (3) or another device
  // (4), videos into the PC save folder (5).
  enum Mode { kPhotoCard = 1, kPhotoDrive, kVideoCard, kVideoDevice, kVideoPc };

  explicit CPnProgressDlg(lp::ProgressEstimator::Clock clock = {});
  ~CPnProgressDlg() override;

  // Makes the window for one batch over owner (may be null); false when it exists already.
  bool Create(QWidget* owner);
  bool IsWindow() const { return m_bExists; }
  bool OnInitDialog() override;
  void DestroyWindow();

  void SetMode(int mode);
  int GetMode() const { return m_nMode; }
  void SetTotalLength(int64_t total);
  // A photo batch's paths: the batch bar counts 100 steps a photo, so SetPercent (index, 100)
  // after photo index + 1 of n shows (index + 1) / n.
  void SetFileList(const QStringList& paths);
  void SetFileTotal(int total) { m_nFileTotal = total; }
  int GetFileTotal() const { return m_nFileTotal; }
  // Shown at once (the counter, or the photo layouts' file line).
  void SetCurrentFileNumber(int number);
  void ResetCancelState();
  int GetCancelState() const { return m_nCancelState; }
  void SetConvertFlags(std::vector<int32_t> flags) { m_Estimate.SetConvertFlags(std::move(flags)); }
  void SetConvertTotal(int64_t total) { m_Estimate.SetConvertTotal(total); }
  void SetCopyTotal(int64_t total) { m_Estimate.SetCopyTotal(total); }
  // Prepares the file line (shown by ShowNextFileName or the next animation step).
  void SetFileName(const QString& name);
  void ShowNextFileName();
  void BeginFileProgress(int32_t length, bool convert);
  void UpdateRemainingTime(int64_t position);
  void SetPercent(int fileIndex, int percent);
  // The batch is done: both bars full (caption and percentage as they were).
  void ShowCompleted();
  // An 80 x 60 24-bit bottom-up frame of byteSize bytes; null hides the thumbnail.
  void DrawPreviewBits(const uint8_t* bits, int byteSize, int width, int height);
  // Timer 110: the animation and counter every 500 ms (owners start it per started file).
  void StartAnimation();

  void OnOK() override { OnCancel(); }
  void OnCancel() override;

  // What the window shows (tests and screenshots).
  QString FileLineText() const;
  QString CounterText() const;
  QString PercentText() const;
  QString RemainingText() const;
  int CurrentBarValue() const;
  int BatchBarValue() const;
  int BatchBarMaximum() const;
  bool IsPreviewShown() const;
  const lp::ProgressEstimator& Estimate() const { return m_Estimate; }

 protected:
  void timerEvent(QTimerEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void animationStep();
  bool isPhotoMode() const;
  // The counter text, or in the photo layouts the file line it leads.
  void showCounter();
  void setPicture(int id, const QString& relativePath);
  void setText(int id, const QString& text);
  // The percentage text and the current-file bar's own text, from one value.
  void showPercent(int64_t percent);

  void holdSleep();
  void releaseSleep();

  lp::ProgressEstimator m_Estimate;
  lp::SleepInhibitor* m_pInhibitor = nullptr;
  QWidget* m_pOwner = nullptr;
  QBasicTimer m_Animation;
  bool m_bExists = false;
  bool m_bModalRaised = false;
  int m_nMode = 0;
  int m_nCancelState = 0;
  int m_nFileTotal = 0;
  int m_nCurrentFile = 0;
  int m_nStepA = 0, m_nStepB = 0;
  QString m_strFileLine;
};
