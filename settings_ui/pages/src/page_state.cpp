/*
 * Base presenter helpers fall back when a context member is empty: message answers OK, isAdmin
 * answers false, and runBlocking runs the wait in place. The file also parses numbers from edit
 * texts and fills resource formats.
 */
#include "settings_pages/page_state.h"

#include <algorithm>
#include <cctype>

#include "platform/resources.h"
#include "settings/settings_store.h"

namespace lp::settings_pages {

// Unlike the non-const overload, this one never inserts. An unknown id gives a shared default
// Control: enabled, visible, unchecked and with no selection.
const Control& PagePresenter::control(int id) const {
  static const Control absent;
  const auto found = controls_.find(id);
  return found == controls_.end() ? absent : found->second;
}

int PagePresenter::message(int stringId, unsigned flags) const {
  return context_.showMessage ? context_.showMessage(stringId, flags) : kIdOk;
}

bool PagePresenter::isAdmin() const { return context_.isUserAdmin && context_.isUserAdmin(); }

void PagePresenter::runBlocking(const std::function<void()>& wait) const {
  if (context_.runBlocking)
    context_.runBlocking(wait);
  else
    wait();
}

void PagePresenter::enable(std::initializer_list<int> ids, bool enabled) {
  for (int id : ids) controls_[id].enabled = enabled;
}

void openWebAddress(const PageContext& context, const std::string& address) {
  if (!context.openUrl) return;
  bool opened = false;
  // The desktop's opener asks xdg-mime and starts a process: not on the UI thread.
  const auto open = [&] { opened = context.openUrl(address); };
  if (context.runBlocking)
    context.runBlocking(open);
  else
    open();
  constexpr int kNoBrowserForAddress = 15782;
  if (!opened && context.showText)
    context.showText(lp::resString(kNoBrowserForAddress).arg(QString::fromStdString(address)).toStdString(),
                     kMbOk | kMbIconExclamation);
}

void openSupportSite(const PageContext& context) {
  char address[kSettingsTextSize];
  GetSupportSiteAddress(address);
  openWebAddress(context, address);
}

uint32_t leadingNumber(const std::string& text) {
  uint64_t value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    // Each step is capped at UINT32_MAX, so "99999999999" gives 4294967295, and the 64-bit sum
    // never overflows.
    value = std::min<uint64_t>(value * 10 + uint64_t(c - '0'), UINT32_MAX);
  }
  return static_cast<uint32_t>(value);
}

int clampedNumber(const std::string& text, int low, int high) {
  // The clamp works on unsigned values, so both bounds must be non-negative. With [5, 390],
  // "12abc" gives 12 and "" gives 5.
  return static_cast<int>(std::clamp<uint32_t>(leadingNumber(text), uint32_t(low), uint32_t(high)));
}

std::string fillFormat(int formatId, const std::string& text) {
  return lp::FormatText(lp::resString(formatId), QString::fromStdString(text)).toStdString();
}

}  // namespace lp::settings_pages
