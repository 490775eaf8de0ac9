/*
 * Turns a program's arguments into a StartRequest. Only the first argument is checked against the
 * switch table; what the request holds then depends on that switch: files, a message with an end,
 * an argument text or a start panel. SplitCommandLine cuts one command-line string into tokens,
 * and FileUrlToPath turns a local file URL into a path.
 */
#include "startup/command_line.h"

#include <QDir>

#include "platform/local_path.h"

namespace lp::startup {

namespace {

struct SwitchName {
  const char* text;
  StartSwitch kind;
};

// Matched exactly and case-sensitively against the first argument only, so "/M" or "/m" given
// second is not a switch.
constexpr SwitchName kSwitches[] = {
    {"/n", StartSwitch::NoStart},         {"/c", StartSwitch::CachedUrl},
    {"/m", StartSwitch::FileList},        {"/s", StartSwitch::Skip},
    {"/uninstall", StartSwitch::Uninstall}, {"/g", StartSwitch::CaptureIds},
    {"/video", StartSwitch::Video},       {"/photo", StartSwitch::Photo},
};

StartSwitch switchOf(const QString& first) {
  for (const auto& s : kSwitches) {
    if (first == QLatin1String(s.text)) return s.kind;
  }
  return StartSwitch::None;
}

// Relative names are resolved against currentDir and cleaned, so "../a.mp4" from "/home/u/x"
// becomes "/home/u/a.mp4"; empty arguments are dropped.
void addFiles(const QStringList& args, const QString& currentDir, QStringList& files) {
  const QDir base(currentDir);
  for (const QString& arg : args) {
    if (!arg.isEmpty()) files.append(QDir::cleanPath(base.absoluteFilePath(arg)));
  }
}

// Returns -1 for a non-hex character, which FileUrlToPath reads as "not an escape".
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void takeCachedUrl(const QStringList& rest, StartRequest& request) {
  if (rest.isEmpty()) return;  // nothing named: a start without files
  QString path;
  // There is no browser cache to ask: only local "file:///" URLs name a file.
  if (!FileUrlToPath(rest.first(), path)) {
    request.messageId = kIdsCannotStart;
    request.end = true;
    return;
  }
  request.files.append(path);
  request.withFileList = true;
}

}  // namespace

StartRequest ParseCommandLine(const QStringList& args, const QString& currentDir) {
  StartRequest request;
  if (args.isEmpty()) return request;
  request.kind = switchOf(args.first());
  const QStringList rest = args.mid(1);
  switch (request.kind) {
    // Without a switch, the first argument is itself a file, so all of args is taken rather than
    // rest.
    case StartSwitch::None:
      addFiles(args, currentDir, request.files);
      break;
    case StartSwitch::NoStart:
      request.messageId = kIdsCannotStart;
      request.end = true;
      break;
    case StartSwitch::CachedUrl:
      takeCachedUrl(rest, request);
      break;
    case StartSwitch::FileList:
      addFiles(rest, currentDir, request.files);
      break;
    case StartSwitch::Skip:
      break;
    case StartSwitch::Uninstall:
      request.end = true;
      break;
    case StartSwitch::CaptureIds:
      request.argument = rest.join(QLatin1Char(' '));
      break;
    case StartSwitch::Video:
      request.startPanel = 1;
      break;
    case StartSwitch::Photo:
      request.startPanel = 2;
      break;
  }
  return request;
}

// Tokens are appended, not replaced. A quote opens a token only at its start; an unclosed quote
// runs to the end. For example, a "b c" d gives a, b c and d, while ab"c stays one token with its
// quote.
void SplitCommandLine(const QString& text, QStringList& tokens) {
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (true) {
    while (i < n && text.at(i).isSpace()) ++i;
    if (i >= n) return;
    if (text.at(i) == QLatin1Char('"')) {
      const qsizetype close = text.indexOf(QLatin1Char('"'), i + 1);
      const qsizetype end = close < 0 ? n : close;
      tokens.append(text.mid(i + 1, end - i - 1));
      i = close < 0 ? n : close + 1;
    } else {
      qsizetype end = i;
      while (end < n && !text.at(end).isSpace()) ++end;
      tokens.append(text.mid(i, end - i));
      i = end;
    }
  }
}

bool FileUrlToPath(const QString& url, QString& path) {
  static const QLatin1String kPrefix("file://");
  if (!url.startsWith(QLatin1String("file:///"))) return false;
  // The URL's own bytes: a name given raw (not as %XX) keeps them, as on the other roads.
  const QByteArray rest = QByteArray::fromStdString(lp::localpath::toBytes(url.mid(kPrefix.size())));
  QByteArray decoded;
  decoded.reserve(rest.size());
  for (qsizetype i = 0; i < rest.size(); ++i) {
    const char c = rest.at(i);
    const int high = c == '%' && i + 2 < rest.size() ? hexValue(rest.at(i + 1)) : -1;
    const int low = high >= 0 ? hexValue(rest.at(i + 2)) : -1;
    if (low < 0) {
      decoded.append(c);
      continue;
    }
    const char byte = static_cast<char>(high * 16 + low);
    // A %00 would cut the path short, so the whole URL is refused.
    if (byte == '\0') return false;
    decoded.append(byte);
    i += 2;
  }
  path = lp::localpath::fromBytes(decoded.toStdString());
  return true;
}

}  // namespace lp::startup
