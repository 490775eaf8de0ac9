// The commands on the selected channel or episodes that hand them to a worker or a dialog:
// update, append to the video list, cancel, delete episodes, the information dialogs and the
// links out.
#pragma once

#include "panel_parts.h"

#include <vector>

namespace lp::feed_ui {

class FeedCommands {
 public:
  explicit FeedCommands(const PanelParts& parts) : parts_(parts) {}

  void UpdateAllChannels();
  void UpdateSelectedChannel();
  void AppendVideoToList();
  void CancelItemDownload();
  // Deletes the selected episodes that are neither busy nor protected, with their own files,
  // after the question; protected ones are named afterwards.
  void DeleteSelectedItems();
  void ShowChannelIntro();
  void ShowItemProperties();
  // The channel's site and the feed directory open in the browser; without one, a message
  // gives the address to copy.
  void OpenChannelLink();
  void OpenFeedDirectory();

 private:
  // The channel a command means, with its selected episodes in items; null when no episode is
  // selected or the channel is gone.
  feeds::ChannelPtr selectedEpisodes(std::vector<feeds::ItemPtr>& items) const;

  PanelParts parts_;
};

}  // namespace lp::feed_ui
