// The three small dialogs of the feed manager window: subscribing a feed by its address, a
// channel's information and an episode's properties. Texts that come from feeds are shown as
// plain text, never as markup.
#pragma once

#include "brindle/dialog.h"
#include "feeds/records.h"

#include <string>

class CStaticPic;
class QPlainTextEdit;

namespace lp::feeds {
class CRSSMamager;
}

// The user types or drops a feed's address. Add checks it, downloads the feed into a
// temporary file of the store and closes with IDOK once the file is an RSS 2.0 feed; every
// failure shows its message and leaves the dialog open. The download runs on a worker while
// the dialog's controls wait and the windows keep painting. After IDOK the caller subscribes
// GetFeedFile() for GetUrl() and deletes the file with DeleteStoreTempFile in every case.
class CRSSAddChannelURLDlg : public BrindleDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 118;
  static constexpr int kUrlEditId = 1087;
  static constexpr int kAddButtonId = 1088;
  static constexpr int kCancelButtonId = 1089;

  // manager: not owned; without one Add does nothing but read the address.
  CRSSAddChannelURLDlg(QWidget* parent, lp::feeds::CRSSMamager* manager);

  bool OnInitDialog() override;
  // Ignored while a download runs.
  void OnCancel() override;
  void OnAddClicked();

  // The address as read by the last Add.
  const std::string& GetUrl() const { return url_; }
  // The downloaded feed file; "" until a download succeeded.
  const std::string& GetFeedFile() const { return feedFile_; }

 private:
  void showMessage(int stringId, const std::string& argument);
  // DownloadFeedFile(url_) on a worker; the event loop runs meanwhile.
  std::string downloadFeed(int& result);

  lp::feeds::CRSSMamager* manager_;
  std::string url_;
  std::string feedFile_;
  bool downloading_ = false;
};

// A channel's name, picture, description, addresses, folder and last update. The buttons:
// OK closes, 1058 opens the home page shown.
class CRSSChannelIntroDlg : public BrindleDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 129;

  explicit CRSSChannelIntroDlg(QWidget* parent = nullptr);

  // Takes the texts to show from the channel; call it under the channel-list lock, before
  // DoModal.
  void SetChannel(const lp::feeds::CRSSChannelInfo& channel);

  bool OnInitDialog() override;
  void OnOK() override;
  void OnOpenChannelLink();

 private:
  struct Shown {
    std::string name, description, url, link, savedFolder, updateTime, imageName;
  } shown_;
};

// One episode's title, description, date, enclosure address, size, folder and download date.
class CRSSItemPropertyDlg : public BrindleDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 140;

  explicit CRSSItemPropertyDlg(QWidget* parent = nullptr);

  // Takes the texts to show from the item; call it under the channel-list lock, before
  // DoModal.
  void SetItem(const lp::feeds::CRSSItemInfo& item);

  bool OnInitDialog() override;

 private:
  struct Shown {
    std::string title, description, pubDate, url, channelFolder, downloadDate;
    int64_t size = 0;
  } shown_;
};
