/*
 * Checks UTF-8 against the well-formed byte ranges and cuts, repairs or trims text for display.
 * sequenceAt judges the one sequence starting at an offset and returns its length with a verdict.
 * isValid, repair and displayText walk the text with it, each step moving on by the returned
 * length, so a bad sequence uses up only the bytes before its first wrong byte. cut and both
 * shownText overloads cap a byte size without splitting a sequence.
 */
#include "platform/utf8.h"

#include <QByteArray>
#include <QString>

namespace lp::utf8 {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// U+0080..U+009F, as UTF-8.
bool isC1Control(std::string_view text, size_t at, size_t length) {
  return length == 2 && static_cast<unsigned char>(text[at]) == 0xC2 &&
         static_cast<unsigned char>(text[at + 1]) < 0xA0;
}

}  // namespace

// Needs at < text.size(). On failure, length is the count of bytes read before the fault. For
// example, E0 41 gives {1, false}, so the 41 is judged again as its own character.
Sequence sequenceAt(std::string_view text, size_t at) {
  auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {1, true};
  size_t trailing = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the next byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  for (size_t length = 1; length <= trailing; ++length) {
    // A sequence cut short by the end of the text takes the whole tail. For example, a final E2 82
    // gives {2, false}.
    if (at + length >= text.size()) return {length, false};
    auto next = static_cast<unsigned char>(text[at + length]);
    if (next < low || next > high) return {length, false};
    // Only the first trailing byte has a narrowed range; the later ones take any continuation
    // byte.
    low = 0x80;
    high = 0xBF;
  }
  return {trailing + 1, true};
}

std::string cut(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

bool isValid(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    // ASCII bytes skip sequenceAt.
    if (!(text[at] & 0x80)) {
      ++at;
      continue;
    }
    const Sequence sequence = sequenceAt(text, at);
    if (!sequence.valid) return false;
    at += sequence.length;
  }
  return true;
}

void repair(std::string& text) {
  // Valid text is left untouched, with no copy made.
  if (isValid(text)) return;
  std::string out;
  // Each replacement can turn one bad byte into three, so the reserve leaves some room to grow.
  out.reserve(text.size() + 16);
  for (size_t at = 0; at < text.size();) {
    const Sequence sequence = sequenceAt(text, at);
    if (sequence.valid)
      out.append(text, at, sequence.length);
    else
      out += kReplacement;
    at += sequence.length;
  }
  text.swap(out);
}

std::string displayText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    const Sequence sequence = sequenceAt(bytes, at);
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (!sequence.valid)
      out += kReplacement;
    else if (lead >= 0x20 && lead != 0x7F && !isC1Control(bytes, at, sequence.length))
      out.append(bytes, at, sequence.length);
    at += sequence.length;
  }
  return out;
}

std::string shownText(std::string_view text) {
  if (text.size() <= kShownTextBytes) return std::string(text);
  static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  // Cut to kShownTextBytes minus the ellipsis's bytes, so the result with kEllipsis appended stays
  // within kShownTextBytes.
  return cut(std::string(text.substr(0, kShownTextBytes)), kShownTextBytes - kEllipsis.size()) + std::string(kEllipsis);
}

QString shownText(const QString& text) {
  // No UTF-16 unit takes more than 3 bytes in UTF-8: a text this short is within the bound.
  if (static_cast<size_t>(text.size()) <= kShownTextBytes / 3) return text;
  const QByteArray bytes = text.toUtf8();
  // An encoding that fits returns the original QString unchanged, skipping a round trip through
  // UTF-8.
  if (static_cast<size_t>(bytes.size()) <= kShownTextBytes) return text;
  return QString::fromStdString(shownText(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))));
}

}  // namespace lp::utf8
