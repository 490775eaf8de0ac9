// Subscribing and unsubscribing: the add dialog, the delete command with its questions, an
// address or OPML files dropped on the channel list, and the rows an OPML import adds.
#pragma once

#include "channel_browser.h"
#include "feed_panel_view.h"
#include "feed_window_ref.h"
#include "panel_messages.h"
#include "panel_workers.h"

#include <string>

class QMimeData;

namespace lp::feed_ui {

class ChannelSubscriptions {
 public:
  ChannelSubscriptions(feeds::CRSSMamager& store, FeedPanelView& view, ChannelBrowser& browser, PanelWorkers& workers,
                       PanelMessages& messages, const FeedWindowRef& window)
      : store_(store), view_(view), browser_(browser), workers_(workers), messages_(messages), window_(window) {}

  void OnAddChannel();
  // True while the add dialog runs.
  bool isAddDialogRunning() const { return addDialogRunning_; }
  // Any visible add dialog of this program.
  static bool FindAddChannelDialog();
  // Unsubscribes the selected channel after its questions (files too, or not); refused while
  // an episode of it is busy, protected or FeedTray holds it.
  void OnDeleteChannel();
  // Imports path and lists the channels it added.
  void ImportOpmlFile(const std::string& path);
  // A drop on the channel list: 1 taken, 0 refused.
  int OnChannelListDrop(const QMimeData* data);

 private:
  // 1 when the dropped address was subscribed or imported.
  int subscribeDroppedAddress(const std::string& address);

  feeds::CRSSMamager& store_;
  FeedPanelView& view_;
  ChannelBrowser& browser_;
  PanelWorkers& workers_;
  PanelMessages& messages_;
  const FeedWindowRef& window_;
  bool addDialogRunning_ = false;
};

}  // namespace lp::feed_ui
