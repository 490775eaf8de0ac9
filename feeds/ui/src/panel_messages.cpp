#include "panel_messages.h"

#include "panel_texts.h"
#include "platform/ui_call.h"
#include "platform/utf8.h"

namespace lp::feed_ui {

void PanelMessages::ShowFeedMessage(int resourceId, const std::string& argument) {
  if (OnUiThread())
    Ask(resourceId, QString::fromStdString(argument), lp::MB_ICONEXCLAMATION);
  else
    Post(resourceId, argument);
}

void PanelMessages::Post(int resourceId, const std::string& argument) {
  const QString text = QString::fromStdString(argument);
  const unsigned generation = generation_;
  lp::postCall(&receiver_, [this, resourceId, text, generation] {
    if (generation == generation_) Ask(resourceId, text, lp::MB_ICONEXCLAMATION);
  });
}

void PanelMessages::ShowFeedMessageAndWait(int resourceId, const std::string& argument,
                                           const std::atomic<bool>& stop) {
  const QString text = QString::fromStdString(argument);
  const unsigned generation = generation_;
  // sendCall runs it at once on the UI thread; a worker waits for the box without a time-out.
  lp::sendCall(
      &receiver_,
      [this, resourceId, text, generation] {
        if (generation == generation_) Ask(resourceId, text, lp::MB_ICONEXCLAMATION);
      },
      -1, &stop);
}

int PanelMessages::Ask(int resourceId, const QString& argument, unsigned flags) const {
  // The argument is a feed's text as a rule (a channel name, episode titles).
  return FeedMessageBox(FormatResource(resourceId, lp::utf8::shownText(argument)), flags, window_.get());
}

}  // namespace lp::feed_ui
