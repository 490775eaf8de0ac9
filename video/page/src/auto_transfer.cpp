// The automatic transfer's tick on the video page: the countdown box and the batch start.
#include "video/page/movie_panel.h"

#include "settings/settings_store.h"
#include "settings/utilities.h"
#include "video/model/auto_transfer.h"

namespace {

const QString kCountdownBox = QStringLiteral("AutoTranstimeSetting");

// The page as the countdown sees it.
class CountdownPage : public lp::video::AutoTransferPage {
 public:
  explicit CountdownPage(CPnItemMovieFileViewerPanel& page) : page_(page) {}
  bool IsCapabilityDialogShown() const override { return page_.IsCapabilityDialogShown(); }
  bool HasSources() const override { return page_.HasSources(); }
  bool HasSelectedSources() const override { return page_.HasSelectedSources(); }
  char targetDriveLetter() const override { return page_.targetDriveLetter(); }
  void ShowCountdownText(const QString& text) override {
    page_.SetAutoTransferBoxText(text);
    setVisible(true);
  }
  void HideCountdownText() override {
    // Every tick without a countdown hides it: only a box that was up needs the page redrawn.
    CItem* box = page_.SearchChildCItem(kCountdownBox, QStringLiteral("CPnItemTextBox"));
    if (box && !box->IsVisible()) return;
    setVisible(false);
    page_.UpdateItem(false);
  }
  void StartAutomaticTransfer() override { start_(); }
  bool IsConverting() const override { return page_.IsConverting(); }

  std::function<void()> start_;

 private:
  void setVisible(bool visible) {
    if (CItem* box = page_.SearchChildCItem(kCountdownBox, QStringLiteral("CPnItemTextBox"))) box->SetVisible(visible);
  }
  CPnItemMovieFileViewerPanel& page_;
};

}  // namespace

void CPnItemMovieFileViewerPanel::UpdateAutoTransferCountdown() {
  if (!m_pHost) return;
  // Asked every second: read again only after the settings were written.
  thread_local lp::settings::WatchedSetting enabled(GetAutoTransfer);
  thread_local lp::settings::WatchedSetting waitMinutes(GetWaitTime);
  lp::video::AutoTransferTick tick;
  tick.enabled = enabled.value() != 0;
  tick.held = lp::settings::AutoTransferHold::held();
  tick.videoPageShown = m_pHost->IsMoviePanelSelected();
  tick.fullSeconds = WaitTimeSeconds(waitMinutes.value());
  CountdownPage page(*this);
  page.start_ = [this] {
    m_bAutomaticStart = true;
    StartExportData();
    m_bAutomaticStart = false;
  };
  int countdown = m_pHost->countdownSeconds();
  lp::video::UpdateAutoTransferCountdown(countdown, tick, [this] { return m_pHost->TakeUserActivity(); }, &page);
  m_pHost->setCountdownSeconds(countdown);
}
