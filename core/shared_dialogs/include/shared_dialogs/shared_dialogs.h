// Small dialogs several pages open: files or feeds that could not be added, the video and
// photo capability dialogs of the selected device, the loading boxes, and the edit that takes
// dropped text. Texts from outside (file and feed names) are always shown as plain text.
#pragma once

#include "brindle/dialog.h"

#include <QStringList>

#include <array>
#include <atomic>
#include <vector>

class QLabel;

// Files that were not added (mode 1) or not found (mode 2), one per line.
class CAddFileMsgDlg : public BrindleDialog {
  Q_OBJECT

 public:
  explicit CAddFileMsgDlg(QWidget* parent = nullptr);
  void SetMode(int mode) { mode_ = mode; }
  bool OnInitDialog() override;
  // The list as the dialog takes it: each path followed by "\r\n".
  static QString ListText(const QStringList& paths);
  QString m_strFileList;

 private:
  int mode_ = 0;
};

// Feeds of an OPML file that were not added, or were subscribed already.
class CAddOpmlMsgDlg : public BrindleDialog {
  Q_OBJECT

 public:
  explicit CAddOpmlMsgDlg(QWidget* parent = nullptr);
  bool OnInitDialog() override;
  QString m_strFeedList;
  bool m_bAlreadySubscribed = false;
};

// The device's video settings: output type, codec and picture size, letterbox or zoom.
class CCapabilityMovieDlg : public BrindleDialog2 {
  Q_OBJECT

 public:
  // Codec string id with its size string ids, in first-seen order.
  struct CodecSizes {
    int codec = 0;
    std::vector<int> sizes;
  };

  explicit CCapabilityMovieDlg(QWidget* parent = nullptr);
  // The codecs and sizes the device's format codes (1, 3, 5, 6, 7) allow.
  void SetFormatList(const std::vector<int>& formats);
  const std::vector<CodecSizes>& GetFormatTable() const { return table_; }
  bool OnInitDialog() override;
  void OnOK() override;

  // "Selection changed" of the output-type and codec combos.
  void OnOutputTypeChanged();
  void OnCodecChanged();

 private:
  void addPair(int codec, int size);
  void fillCombo(int comboId, const std::vector<int>& stringIds);
  std::vector<CodecSizes> table_;
};

// Whether photos are sent in the device's own picture size.
class CCapabilityStillDlg : public BrindleDialog2 {
  Q_OBJECT

 public:
  explicit CCapabilityStillDlg(QWidget* parent = nullptr);
  bool OnInitDialog() override;
  void OnOK() override;
  bool m_bUseCapability = false;
};

// "Loading..." while a page reads its lists.
class CDialogLoading : public BrindleDialog {
  Q_OBJECT

 public:
  explicit CDialogLoading(QWidget* parent = nullptr);
  bool OnInitDialog() override;
};

// Progress of files being loaded: "n/total" under a bar. SetProgress may be called from any
// thread. Enter and Esc do nothing: the owner closes the box.
class CFileLoadDlg : public BrindleDialog {
  Q_OBJECT

 public:
  explicit CFileLoadDlg(QWidget* parent = nullptr);
  bool OnInitDialog() override;
  void SetProgress(int index);
  void OnOK() override {}
  void OnCancel() override {}
  int m_nTotal = 0;

 private:
  void showProgress(int index);
};

// An edit that takes text dropped onto it (always as a copy).
class CDragEdit : public BrindleEdit {
  Q_OBJECT

 public:
  using BrindleEdit::BrindleEdit;
  // Accepts drops; false while the edit has no window.
  bool RegisterDropTarget();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  bool armed_ = false;
};
