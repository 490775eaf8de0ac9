// Subscribing and unsubscribing: the add dialog, the delete command with its questions, an
// address or OPML files dropped on the channel list, and the rows an OPML import adds.
#pragma once

#include "panel_parts.h"

#include <string>

class QMimeData;

namespace lp::feed_ui {

class ChannelSubscriptions {
 public:
  explicit ChannelSubscriptions(const PanelParts& parts) : parts_(parts) {}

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

  PanelParts parts_;
  bool addDialogRunning_ = false;
};

}  // namespace lp::feed_ui
