/*
 * Builds and owns the panel's workers over one store. make wires channel updates to post each
 * finished channel index to the feed window on the receiver's thread, and it wires download hooks
 * that hand files to the main window and route messages to PanelMessages' waiting boxes. Stop
 * cancels both workers and retires any import, and Restart runs Stop and then make. The busy and
 * idle queries read the workers and, under the channel lock, each episode's state.
 */
#include "panel_workers.h"

#include "appstate/app_state.h"
#include "panel_texts.h"
#include "platform/ui_call.h"
#include "settings/settings_store.h"

#include <sys/stat.h>

#include <cerrno>

namespace lp::feed_ui {

namespace {

// Milliseconds the main window gets to take a file: 30 s when a worker hands it over after a
// download, 20 s (the next constant) when the UI thread appends.
constexpr int kHandOverAfterDownloadMs = 30000;
constexpr int kHandOverAppendMs = 20000;

}  // namespace

PanelWorkers::PanelWorkers(feeds::CRSSMamager& store, QObject& receiver, const FeedWindowRef& window,
                           PanelMessages& messages)
    : store_(store), receiver_(receiver), window_(window), messages_(messages) {
  make();
}

void PanelWorkers::make() {
  updates_ = std::make_unique<feeds::ChannelUpdates>(
      store_,
      [this](int index) {
        // The update ends on a worker, so the end is posted to the receiver's thread and the
        // window is looked up only there; a window closed meanwhile gets nothing.
        lp::postCall(&receiver_, [this, index] {
          if (CPnItemRSSManagerDlg* window = window_.get()) window->OnChannelUpdated(index);
        });
      },
      lp::resString(kFailureText).toStdString());
  feeds::EnclosureDownloads::Hooks hooks;
  hooks.handOver = [this](const std::string& path) { handOver(path); };
  hooks.showMessage = [this](int id, const std::string& argument, const std::atomic<bool>& stop) {
    messages_.ShowFeedMessageAndWait(id, argument, stop);
  };
  downloads_ = std::make_unique<feeds::EnclosureDownloads>(store_, std::move(hooks));
}

void PanelWorkers::Restart() {
  Stop();
  make();
}

void PanelWorkers::Stop() {
  // Cancelled refreshes leave their channels as they were.
  downloads_->Stop();
  updates_->Stop();
  if (!import_) return;
  import_->Stop();
  // Kept alive rather than destroyed, since the stopped import's call may still be returning; a
  // later ImportOpmlFile builds a fresh one.
  retiredImports_.push_back(std::move(import_));
}

int PanelWorkers::ImportOpmlFile(const std::string& path) {
  if (!import_) import_ = std::make_unique<feeds::OpmlImportRun>(store_, window_.get());
  return import_->ImportOpmlFile(path);
}

bool PanelWorkers::IsWorking() const {
  return updates_->IsRunning() || downloads_->IsRunning() || (import_ && import_->IsRunning());
}

bool PanelWorkers::IsIdle() const { return !IsWorking() && store_.downloadQueue().GetCount() == 0; }

bool PanelWorkers::IsBusy() const {
  if (IsWorking() || IsFeedUpdateRunning()) return true;
  auto hold = store_.channels().lock();
  for (const feeds::ChannelPtr& channel : store_.channels().entries())
    if (channel->HasDownloadingItem()) return true;
  return false;
}

bool PanelWorkers::CollectDownloadingItems() {
  workList_.clear();
  auto hold = store_.channels().lock();
  for (const feeds::ChannelPtr& channel : store_.channels().entries())
    for (const feeds::ItemPtr& item : channel->items)
      if (item->itemStatus == feeds::kItemDownloading) workList_.push_back(item);
  return !workList_.empty();
}

void PanelWorkers::handOver(const std::string& path) {
  lp::MainWindowHost* host = lp::GetMainWindow();
  if (!host) return;
  // Episodes downloaded before are handed over from the append command on the UI thread.
  const int timeout = OnUiThread() ? kHandOverAppendMs : kHandOverAfterDownloadMs;
  host->SendAddVideoFile(QString::fromStdString(path), timeout, &downloads_->stopFlag());
}

void PanelWorkers::TakeDeletedOffVideoList(const std::vector<std::string>& files) {
  lp::MainWindowHost* host = lp::GetMainWindow();
  if (!host) return;
  for (const std::string& file : files) {
    struct stat st {};
    // Only files whose lstat fails with ENOENT leave the list; a file that still exists, or whose
    // check fails for another reason, stays listed.
    if (!file.empty() && lstat(file.c_str(), &st) != 0 && errno == ENOENT)
      host->RemoveDeletedVideo(QString::fromStdString(file));
  }
}

}  // namespace lp::feed_ui
