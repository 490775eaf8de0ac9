// What the panel's command collaborators act through: the store, the widgets, the two lists,
// the workers, the message boxes and the window. The panel owns each; they outlive the commands.
#pragma once

#include "channel_browser.h"
#include "feed_panel_view.h"
#include "feed_window_ref.h"
#include "panel_messages.h"
#include "panel_workers.h"

namespace lp::feed_ui {

struct PanelParts {
  feeds::CRSSMamager& store;
  FeedPanelView& view;
  ChannelBrowser& browser;
  PanelWorkers& workers;
  PanelMessages& messages;
  const FeedWindowRef& window;
};

}  // namespace lp::feed_ui
