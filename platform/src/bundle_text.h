// The text formats of resource bundles, shared by the bundle build tool (res/) and the loader,
// so a file the build accepts is read the same way at run time. Standard library only.
//
// strings/*.tsv: one "<id><TAB><text>" per line; "\n", "\t" and "\\" escapes; lines starting
// with "#" and blank lines are ignored.
// menus/<id>.menu: one entry per line, leading blanks ignored:
//   item <id> <text>     a command ("&" marks the access key; "\t" before a shortcut text)
//   separator
//   popup <text>         a sub-menu, up to its "end"
//   end
#pragma once

#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace lp::bundle {

// Undoes "\n", "\t" and "\\"; false on any other escape or a lone backslash at the end.
inline bool unescape(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out += in[i];
      continue;
    }
    if (++i == in.size()) return false;
    switch (in[i]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      default: return false;
    }
  }
  return true;
}

// A resource id: decimal, 0 to 65535.
inline bool parseId(std::string_view text, int& id) {
  if (text.empty() || text.size() > 5) return false;
  id = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    id = id * 10 + (c - '0');
  }
  return id <= 65535;
}

inline std::string_view trimEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  return line;
}

inline std::string_view trimStart(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

enum class LineKind { Skip, Entry, Error };

// One line of a strings file. A text keeps its trailing blanks (only a CR is cut).
inline LineKind parseStringLine(std::string_view line, int& id, std::string& text) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (trimStart(line).empty() || line.front() == '#') return LineKind::Skip;
  const size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return LineKind::Error;
  if (!parseId(line.substr(0, tab), id)) return LineKind::Error;
  return unescape(line.substr(tab + 1), text) ? LineKind::Entry : LineKind::Error;
}

struct MenuItem {
  int id = 0;
  std::string text;
  bool separator = false;
  std::vector<MenuItem> children;  // a sub-menu when popup
  bool popup = false;
};

// Parses a menu file; on failure error names the line.
inline bool parseMenu(std::string_view file, std::vector<MenuItem>& menu, std::string& error) {
  menu.clear();
  std::vector<std::vector<MenuItem>*> open{&menu};
  size_t begin = 0;
  int lineNo = 0;
  auto fail = [&](const char* what) {
    error = "line " + std::to_string(lineNo) + ": " + what;
    return false;
  };
  while (begin < file.size()) {
    size_t end = file.find('\n', begin);
    if (end == std::string_view::npos) end = file.size();
    std::string_view line = trimStart(trimEnd(file.substr(begin, end - begin)));
    begin = end + 1;
    ++lineNo;
    if (line.empty() || line.front() == '#') continue;
    const size_t blank = line.find_first_of(" \t");
    const std::string_view word = line.substr(0, blank);
    const std::string_view rest =
        blank == std::string_view::npos ? std::string_view() : trimStart(line.substr(blank));
    MenuItem item;
    if (word == "separator" && rest.empty()) {
      item.separator = true;
      open.back()->push_back(std::move(item));
    } else if (word == "end" && rest.empty()) {
      if (open.size() == 1) return fail("\"end\" without \"popup\"");
      open.pop_back();
    } else if (word == "popup") {
      if (rest.empty() || !unescape(rest, item.text)) return fail("popup needs a text");
      item.popup = true;
      open.back()->push_back(std::move(item));
      open.push_back(&open.back()->back().children);
    } else if (word == "item") {
      const size_t idEnd = rest.find_first_of(" \t");
      if (idEnd == std::string_view::npos || !parseId(rest.substr(0, idEnd), item.id))
        return fail("item needs an id and a text");
      if (!unescape(trimStart(rest.substr(idEnd)), item.text)) return fail("bad escape");
      open.back()->push_back(std::move(item));
    } else {
      return fail("expected item, separator, popup or end");
    }
  }
  if (open.size() != 1) return fail("\"popup\" without \"end\"");
  return true;
}

}  // namespace lp::bundle
