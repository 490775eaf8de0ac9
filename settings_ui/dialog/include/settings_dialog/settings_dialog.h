// The settings dialog (template 102): the page tree on the left, one page on the right, OK
// applying every page; and the two proxy dialogs of the network page.
#pragma once

#include <array>
#include <memory>

#include "brindle/dialog.h"
#include "settings_pages/page_state.h"
#include "settings_pages/settings_dialog_model.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace lp::settings_dialog {

class PageView;

// The context the program's pages get: messages through the toolkit's sink (caption
// "Lumaport 3"), the administrator test, the system's process runner and browser, the folder
// picker and the feed host in use.
settings_pages::PageContext pageContext(QWidget* owner);
// The feed window's host, set by the feed panel while it exists (null: none).
void setFeedHost(settings_pages::FeedHost* host);

}  // namespace lp::settings_dialog

class CPnSettingDlg : public BrindleDialog2 {
  Q_OBJECT

 public:
  // page: the page shown first (0 video, 3 feeds, 7 photo).
  explicit CPnSettingDlg(int page, QWidget* parent = nullptr);
  ~CPnSettingDlg() override;

  bool OnInitDialog() override;
  void OnOkButton();
  void OnHelpButton();

  lp::settings_pages::SettingsDialogModel& model() { return *model_; }
  lp::settings_dialog::PageView* pageView(int index) const { return views_[size_t(index)]; }
  QTreeWidget* tree() const { return tree_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnTreeSelChanged();
  void showPage(int index);

  std::unique_ptr<lp::settings_pages::SettingsDialogModel> model_;
  std::array<lp::settings_dialog::PageView*, lp::settings_pages::kPageCount> views_{};
  QTreeWidget* tree_ = nullptr;
};

// The network page's proxy details (template 108): mode 1 for the named proxy, else 0.
class CSettingProxyDetailDlg : public BrindleDialog {
  Q_OBJECT

 public:
  CSettingProxyDetailDlg(int mode, QWidget* parent = nullptr);
  ~CSettingProxyDetailDlg() override;
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  std::unique_ptr<lp::settings_pages::PagePresenter> presenter_;
  lp::settings_dialog::PageView* view_ = nullptr;
};

// The proxy's user name and password (template 109).
class CSettingProxyUserPwdDlg : public BrindleDialog {
  Q_OBJECT

 public:
  explicit CSettingProxyUserPwdDlg(QWidget* parent = nullptr);
  ~CSettingProxyUserPwdDlg() override;
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  std::unique_ptr<lp::settings_pages::PagePresenter> presenter_;
  lp::settings_dialog::PageView* view_ = nullptr;
};
