// The pages on the main window's stage, looked up by item and class name each time they are
// asked for: they go with the stage.
#pragma once

#include "main_window/menu_routing.h"

#include <memory>

class CPnStageCustom;

namespace lp {

class StagePages {
 public:
  explicit StagePages(const std::unique_ptr<CPnStageCustom>& stage) : stage_(stage) {}

  CPnStageCustom* stage() const { return stage_.get(); }
  VideoPage* video() const;
  PhotoPage* photo() const;
  // The video page's feed manager window while it has a window.
  FeedManagerWindow* feed() const;
  RoutedPages routed() const;

 private:
  const std::unique_ptr<CPnStageCustom>& stage_;
};

}  // namespace lp
