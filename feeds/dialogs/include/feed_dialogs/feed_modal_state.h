// The modal state of the feed manager window's dialogs and message boxes: the automatic
// transfer waits and the main window's modal counter is raised for the object's lifetime.
#pragma once

#include "settings/utilities.h"

namespace lp::feeds {

class FeedModalState {
 public:
  FeedModalState();
  ~FeedModalState();
  FeedModalState(const FeedModalState&) = delete;
  FeedModalState& operator=(const FeedModalState&) = delete;

 private:
  lp::settings::AutoTransferHold hold_;
};

}  // namespace lp::feeds
