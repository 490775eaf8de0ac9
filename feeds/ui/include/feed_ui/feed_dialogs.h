// The dialogs the feed window and its panel open, as entries the program fills with the real
// dialogs and tests with fakes. An empty entry is skipped: the command goes on as if the dialog
// had been cancelled.
#pragma once

#include "feeds/rss_manager.h"

#include <functional>
#include <string>

class QWidget;

namespace lp::feed_ui {

struct FeedDialogs {
  // The add-channel dialog over the store: true on OK with the downloaded feed (a temporary
  // file of the store, which the caller deletes) and the address typed.
  std::function<bool(QWidget* parent, feeds::CRSSMamager& store, std::string& feedFile, std::string& url)> addChannel;
  // The information dialogs are made in two steps so that no lock is held while they run:
  // called under the channel-list lock, the entry copies what its dialog shows and returns
  // what opens it, which the caller runs once the lock is released.
  std::function<std::function<void()>(QWidget* parent, const feeds::CRSSChannelInfo& channel)> channelIntro;
  std::function<std::function<void()>(QWidget* parent, const feeds::CRSSItemInfo& item)> itemProperties;
  // OPML export of the store's channels (menu 40009).
  std::function<void(QWidget* window, feeds::CRSSMamager& store)> exportOpml;
  // The open-file dialog of the OPML import: the chosen path's bytes, "" when cancelled.
  std::function<std::string(QWidget* window)> pickOpmlFile;
  // The settings dialog on its feed page: true on OK.
  std::function<bool(QWidget* window)> feedSettings;
};

// The real dialogs, for the program's wiring.
FeedDialogs MakeFeedDialogs();
// The entries in use; empty until the program or a test fills them.
FeedDialogs& feedDialogs();

}  // namespace lp::feed_ui
