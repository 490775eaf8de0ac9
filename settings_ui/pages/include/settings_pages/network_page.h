// The network page (page 4): how the feed code reaches the network (RSS_USE_PROXY).
#pragma once

#include "settings_pages/page_state.h"

namespace lp::settings_pages {

namespace network_ids {
inline constexpr int kSystemProxy = 1075, kNamedProxy = 1057, kNoProxy = 1076, kDetails = 1077;
}

class NetworkPagePresenter : public PagePresenter {
 public:
  explicit NetworkPagePresenter(PageContext context) : PagePresenter(std::move(context)) {}
  void load() override;
  bool apply() override;
  void onRadio(int id);  // one of the three radios clicked
  // The mode the detail dialog opens with: 1 for the named proxy, else 0.
  int detailMode() const { return control(network_ids::kNamedProxy).checked ? 1 : 0; }
};

}  // namespace lp::settings_pages
