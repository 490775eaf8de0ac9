/*
 * Implements the shared helpers: a resource text with its one argument, an address cut to 80
 * characters plus "...", the feed window's box shown while a FeedModalState lives, and a check for
 * the application's thread.
 */
#include "panel_texts.h"

#include <QCoreApplication>
#include <QThread>

namespace lp::feed_ui {

QString FormatResource(int id, const QString& argument) {
  return lp::FormatText(lp::resString(id), argument);
}

std::string ShortUrl(const std::string& url, bool fromEnd) {
  const QString text = QString::fromStdString(url);
  // A 100-character address yields its first 80 (or, fromEnd, its last 80) and "...", 83
  // characters in all.
  if (text.size() <= 80) return url;
  return (fromEnd ? text.right(80) : text.left(80)).toStdString() + "...";
}

int FeedMessageBox(const QString& text, unsigned flags, QObject* parent) {
  FeedModalState modal;
  return BrindleMessageBox(text, QString::fromLatin1(kLumaportCaption), flags, parent);
}

bool OnUiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

}  // namespace lp::feed_ui
