#include "panel_messages.h"

#include "panel_texts.h"
#include "platform/ui_call.h"

namespace lp::feed_ui {

void PanelMessages::ShowFeedMessage(int resourceId, const std::string& argument) {
  const QString text = QString::fromStdString(argument);
  if (OnUiThread()) {
    Ask(resourceId, text, lp::MB_ICONEXCLAMATION);
    return;
  }
  const unsigned generation = generation_;
  lp::postCall(&receiver_, [this, resourceId, text, generation] {
    if (generation == generation_) Ask(resourceId, text, lp::MB_ICONEXCLAMATION);
  });
}

int PanelMessages::Ask(int resourceId, const QString& argument, unsigned flags) const {
  return FeedMessageBox(FormatResource(resourceId, argument), flags, window_.get());
}

}  // namespace lp::feed_ui
