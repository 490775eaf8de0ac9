// The commands on the selected channel or episodes that hand them to a worker or a dialog:
// update, append to the video list, cancel, delete episodes, the information dialogs and the
// links out.
#pragma once

#include "channel_browser.h"
#include "feed_panel_view.h"
#include "feed_window_ref.h"
#include "panel_messages.h"
#include "panel_workers.h"

namespace lp::feed_ui {

class FeedCommands {
 public:
  FeedCommands(feeds::CRSSMamager& store, FeedPanelView& view, ChannelBrowser& browser, PanelWorkers& workers,
               PanelMessages& messages, const FeedWindowRef& window)
      : store_(store), view_(view), browser_(browser), workers_(workers), messages_(messages), window_(window) {}

  void UpdateAllChannels();
  void UpdateSelectedChannel();
  void AppendVideoToList();
  void CancelItemDownload();
  // Deletes the selected episodes that are neither busy nor protected, with their own files,
  // after the question; protected ones are named afterwards.
  void DeleteSelectedItems();
  void ShowChannelIntro();
  void ShowItemProperties();
  void OpenChannelLink();
  static void OpenFeedDirectory();

 private:
  feeds::CRSSMamager& store_;
  FeedPanelView& view_;
  ChannelBrowser& browser_;
  PanelWorkers& workers_;
  PanelMessages& messages_;
  const FeedWindowRef& window_;
};

}  // namespace lp::feed_ui
