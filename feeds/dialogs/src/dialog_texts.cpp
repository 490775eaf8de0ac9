/*
 * Turns resource strings and feed texts into the QStrings the feed dialogs show.
 */
#include "dialog_texts.h"

#include "drive_helpers/drive_helpers.h"
#include "platform/resources.h"
#include "platform/utf8.h"

namespace lp::feeds::dialogtexts {

QString formatted(int stringId, const std::string& argument) {
  return lp::FormatText(lp::resString(stringId), QString::fromStdString(argument));
}

// The text goes through lp::utf8::shownText first; markup is stripped from the resulting QString
// after that.
QString plainFeedText(const std::string& text) {
  QString plain = QString::fromStdString(lp::utf8::shownText(text));
  HtmlToPlainText(plain);
  return plain;
}

}  // namespace lp::feeds::dialogtexts
