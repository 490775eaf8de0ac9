/*
 * Converts between the raw bytes of local file names and QString without losing any byte. Valid
 * UTF-8 is decoded as it is, and each byte of an ill-formed sequence becomes the single unit
 * 0xDC00 plus that byte, which toBytes turns back into the byte. fromFileUrl and entriesShownAs
 * give names in this form, exists and entriesShownAs hand them to the system through toBytes, and
 * shown gives the form a person reads.
 */
#include "platform/local_path.h"

#include "platform/utf8.h"

#include <dirent.h>
#include <sys/stat.h>

namespace lp::localpath {

namespace {

// These are the units that stand for bytes 0x80 to 0xFF: a lone byte 0xE9 becomes U+DCE9, and
// toBytes writes 0xE9 again.
constexpr char16_t kFirstEscape = 0xDC80;
constexpr char16_t kLastEscape = 0xDCFF;

// A lone low surrogate of the escape range; one after a high surrogate is half of a character.
bool isEscapeAt(const QString& path, qsizetype at) {
  const char16_t unit = path.at(at).unicode();
  if (unit < kFirstEscape || unit > kLastEscape) return false;
  return at == 0 || !path.at(at - 1).isHighSurrogate();
}

}  // namespace

QString fromBytes(std::string_view bytes) {
  if (lp::utf8::isValid(bytes)) return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
  QString path;
  path.reserve(qsizetype(bytes.size()));
  // Well-formed runs are decoded whole, flushed just before each ill-formed sequence and once more
  // after the loop.
  size_t text = 0;  // the start of the well-formed run not yet taken
  for (size_t at = 0; at < bytes.size();) {
    const lp::utf8::Sequence sequence = lp::utf8::sequenceAt(bytes, at);
    if (!sequence.valid) {
      path += QString::fromUtf8(bytes.data() + text, qsizetype(at - text));
      for (size_t i = 0; i < sequence.length; ++i)
        path += QChar(char16_t(0xDC00 + static_cast<unsigned char>(bytes[at + i])));
      text = at + sequence.length;
    }
    at += sequence.length;
  }
  path += QString::fromUtf8(bytes.data() + text, qsizetype(bytes.size() - text));
  return path;
}

QString fromFileUrl(const QUrl& url) {
  if (!url.host().isEmpty()) return url.toLocalFile();  // "//host/path", no local name's bytes
  // Percent escapes are decoded to raw bytes before any UTF-8 reading, so the invalid bytes of a
  // name survive as escape units.
  return fromBytes(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString());
}

std::string toBytes(const QString& path) {
  std::string bytes;
  qsizetype text = 0;
  for (qsizetype at = 0; at < path.size(); ++at) {
    if (!isEscapeAt(path, at)) continue;
    bytes += QStringView(path).mid(text, at - text).toUtf8().toStdString();
    bytes += static_cast<char>(path.at(at).unicode() - 0xDC00);
    text = at + 1;
  }
  // If text is still 0, no escape unit was found, so the plain UTF-8 conversion gives the same
  // bytes.
  if (text == 0) return path.toStdString();
  bytes += QStringView(path).mid(text).toUtf8().toStdString();
  return bytes;
}

bool exists(const QString& path) {
  struct stat st;
  return !path.isEmpty() && ::stat(toBytes(path).c_str(), &st) == 0;
}

QString shown(const QString& path) { return QString::fromStdString(toBytes(path)); }

QStringList entriesShownAs(const QString& shownPath) {
  const qsizetype slash = shownPath.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return {};
  const QString folder = shownPath.left(slash + 1);
  const QString name = shownPath.mid(slash + 1);
  QStringList found;
  DIR* entries = ::opendir(toBytes(folder).c_str());
  if (!entries) return found;
  while (const dirent* entry = ::readdir(entries)) {
    // Names are compared as UTF-8 reads them, so several raw names that read alike can all be
    // returned, each one in escaped form.
    if (QString::fromUtf8(entry->d_name) == name) found << folder + fromBytes(entry->d_name);
  }
  ::closedir(entries);
  return found;
}

}  // namespace lp::localpath
