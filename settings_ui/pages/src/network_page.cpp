/*
 * Shows the proxy mode as three radios: a radio's position in kRadioByValue is the stored value 0,
 * 1 or 2. The Details button is enabled unless "no proxy" is chosen.
 */
#include "settings_pages/network_page.h"

#include "settings/settings_store.h"

#include <array>

namespace lp::settings_pages {

using namespace network_ids;

namespace {
constexpr std::array<int, 3> kRadioByValue{kSystemProxy, kNamedProxy, kNoProxy};
}

void NetworkPagePresenter::load() {
  uint32_t use = 0;
  GetRssUseProxy(&use);
  for (size_t value = 0; value < kRadioByValue.size(); ++value)
    control(kRadioByValue[value]).checked = use == value;
  control(kDetails).enabled = !control(kNoProxy).checked;
}

void NetworkPagePresenter::onRadio(int id) {
  for (int radio : kRadioByValue) control(radio).checked = radio == id;
  control(kDetails).enabled = id != kNoProxy;
}

bool NetworkPagePresenter::apply() {
  // A stored value above 2 checks no radio on load, and apply then leaves the stored value
  // unchanged.
  for (size_t value = 0; value < kRadioByValue.size(); ++value)
    if (control(kRadioByValue[value]).checked) SetRssUseProxy(int(value));
  return true;
}

}  // namespace lp::settings_pages
