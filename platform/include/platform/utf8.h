// UTF-8 text helpers shared by every library that cuts, checks or repairs names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class QString;

namespace lp::utf8 {

// The length of the UTF-8 sequence at text[at] and whether it is well-formed; an ill-formed one
// is as long as its longest start that could still have become a character (at least 1 byte).
struct Sequence {
  size_t length;
  bool valid;
};
Sequence sequenceAt(std::string_view text, size_t at);

// Cuts UTF-8 text to at most maxBytes without splitting a character.
std::string cut(const std::string& text, size_t maxBytes);

// True when text is well-formed UTF-8 (no overlong form, no surrogate, nothing past U+10FFFF).
bool isValid(std::string_view text);

// Makes text well-formed: every ill-formed sequence becomes U+FFFD, so no stored file and no
// name made from the text carries bytes that are no text.
void repair(std::string& text);

// Text fit for a title other programs show, made from bytes of any origin (a file name, say):
// well-formed as repair makes it, with the C0 and C1 control characters and DEL dropped.
std::string displayText(std::string_view bytes);

// The most of a text from outside (a feed, an OPML list, a media file's tags) that a view lays
// out: far beyond any real one, small enough to be laid out at once.
inline constexpr size_t kShownTextBytes = 64 * 1024;

// Outside text as a view takes it: above kShownTextBytes, cut there without splitting a
// character and ended by "…" (the whole within the bound).
std::string shownText(std::string_view text);
QString shownText(const QString& text);

}  // namespace lp::utf8
