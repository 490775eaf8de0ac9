#include "dialog_texts.h"

#include "drive_helpers/drive_helpers.h"
#include "platform/resources.h"

namespace lp::feeds::dialogtexts {

QString formatted(int stringId, const std::string& argument) {
  QString text = lp::resString(stringId);
  const qsizetype at = text.indexOf(QLatin1String("%s"));
  if (at >= 0) text.replace(at, 2, QString::fromStdString(argument));
  return text;
}

QString plainFeedText(const std::string& text) {
  QString plain = QString::fromStdString(text);
  HtmlToPlainText(plain);
  return plain;
}

}  // namespace lp::feeds::dialogtexts
