// The two questions before a conversion batch: the summary of a batch into the PC save folder
// (settings, folder, estimated size; the settings can be changed from it) and the notice of how
// much a device batch will write, which the user may switch off (DISPALY).
#pragma once

#include <QString>

#include <cstdint>

#include "brindle/dialog.h"

// Template 212.
class CPnMovieDlg : public BrindleDialog {
  Q_OBJECT

 public:
  explicit CPnMovieDlg(QWidget* parent = nullptr);
  void SetTotalDuration(int64_t ms) { m_llTotalMs = ms; }
  bool OnInitDialog() override;
  // The five setting lines, and the size of the total length at the profile's rate.
  void RefreshSettingsSummary();
  void ShowEstimatedSize(int64_t totalMs);
  // The settings dialog (button 1086); on OK the summary follows.
  void OnSettings();
  QString SummaryText() const;
  QString FolderText() const;
  QString SizeText() const;

 private:
  int64_t m_llTotalMs = 0;
};

// Template 228.
class CPnDisplayDlg : public BrindleDialog {
  Q_OBJECT

 public:
  explicit CPnDisplayDlg(QWidget* parent = nullptr);
  ~CPnDisplayDlg() override;
  void SetTransferSize(int64_t bytes) { m_llSize = bytes; }
  bool OnInitDialog() override;
  void SetDontShowAgain(bool checked);
  QString NoticeText() const;
  // "1.50 MB" / "12.00 KB" / empty for a size not above 0.
  static QString SizeText(int64_t bytes);

 private:
  int64_t m_llSize = 0;
  bool m_bShown = false;
};
