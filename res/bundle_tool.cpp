// Build tool of the resource bundles: checks a bundle's source folder and writes the merged
// strings file and the Qt resource list that rcc turns into "<Name>.rcc".
//   lp_bundle_tool <source folder> <output folder> <bundle name>
// Any fault (a malformed line, a duplicate id, a badly named image) fails the build.
#include "bundle_text.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Reads the file as raw bytes. It fails only when the file cannot be opened.
bool readFile(const fs::path& file, std::string& text) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

// Writes only when the content changes, so unchanged bundles are not rebuilt.
bool writeIfChanged(const fs::path& file, const std::string& text) {
  std::string old;
  if (readFile(file, old) && old == text) return true;
  // The text goes to a file beside the target and is renamed over it, so the target is replaced
  // only after the whole text was written.
  const fs::path tmp = file.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    // The stream closes at the end of this scope, before the rename.
    if (!(out << text)) return false;
  }
  std::error_code ec;
  fs::rename(tmp, file, ec);
  return !ec;
}

// Quotes are escaped too, so the result fits both element text and the double-quoted alias
// attributes.
std::string xmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Lists regular files only and skips names starting with '.'. Sorting keeps the output order, and
// which of two duplicates is kept, the same from run to run. A missing folder gives an empty list.
std::vector<fs::path> filesIn(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file() && e.path().filename().string().front() != '.') out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Writes the same three escapes the parse error names, so the merged file reads back under the
// same rules.
std::string escapeText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

}  // namespace

// Exits with 2 on wrong usage, 1 on any fault or failed write, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: lp_bundle_tool <source folder> <output folder> <bundle name>\n";
    return 2;
  }
  // Made absolute because the resource list names the files by path for rcc.
  const fs::path source = fs::absolute(argv[1]);
  const fs::path output = fs::absolute(argv[2]);
  const std::string name = argv[3];
  bool ok = true;
  // Records a fault and goes on, so one run reports every fault before failing.
  auto fault = [&](const fs::path& file, const std::string& what) {
    std::cerr << file.string() << ": " << what << "\n";
    ok = false;
  };

  // Strings: every file of the folder merged; an id may stand only once.
  std::map<int, std::pair<std::string, fs::path>> strings;
  for (const auto& file : filesIn(source / "strings")) {
    if (file.extension() != ".tsv") continue;
    std::string text;
    if (!readFile(file, text)) {
      fault(file, "cannot be read");
      continue;
    }
    std::istringstream in(text);
    std::string line;
    for (int lineNo = 1; std::getline(in, line); ++lineNo) {
      int id = 0;
      std::string value;
      switch (lp::bundle::parseStringLine(line, id, value)) {
        case lp::bundle::LineKind::Skip: break;
        case lp::bundle::LineKind::Error:
          fault(file, "line " + std::to_string(lineNo) +
                          ": expected \"<id>\\t<text>\" (id 0-65535; escapes \\n \\t \\\\)");
          break;
        case lp::bundle::LineKind::Entry: {
          // emplace keeps the first text of an id; a later one only raises a fault naming the file
          // that already has it.
          auto [it, added] = strings.emplace(id, std::make_pair(value, file));
          if (!added)
            fault(file, "line " + std::to_string(lineNo) + ": string id " + std::to_string(id) +
                            " is also in " + it->second.second.string());
        }
      }
    }
  }

  // Images first and then menus, each in sorted file order, as they will appear in the resource
  // list.
  std::vector<std::pair<std::string, fs::path>> entries;  // alias, file
  std::map<int, fs::path> images;
  for (const auto& file : filesIn(source / "images")) {
    std::string ext = file.extension().string();
    // Lowered so that, for example, 5.PNG is accepted; the alias then uses the lowered extension.
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    int id = 0;
    if ((ext != ".png" && ext != ".ico" && ext != ".bmp") ||
        !lp::bundle::parseId(file.stem().string(), id)) {
      fault(file, "an image is named <id>.png, <id>.ico or <id>.bmp");
      continue;
    }
    // Ids are unique across extensions, so 7.png and 7.ico conflict.
    auto [it, added] = images.emplace(id, file);
    if (!added) fault(file, "image id " + std::to_string(id) + " is also " + it->second.string());
    else entries.emplace_back("images/" + std::to_string(id) + ext, file);
  }

  for (const auto& file : filesIn(source / "menus")) {
    int id = 0;
    if (file.extension() != ".menu" || !lp::bundle::parseId(file.stem().string(), id)) {
      fault(file, "a menu is named <id>.menu");
      continue;
    }
    std::string text, error;
    std::vector<lp::bundle::MenuItem> menu;
    // The menu is parsed only as a check; the source file itself is listed. An empty error means
    // the read failed.
    if (!readFile(file, text) || !lp::bundle::parseMenu(text, menu, error)) {
      fault(file, error.empty() ? "cannot be read" : error);
      continue;
    }
    entries.emplace_back("menus/" + std::to_string(id) + ".menu", file);
  }
  // Nothing is written when any fault was found.
  if (!ok) return 1;

  std::string merged = "# " + name + ": merged strings\n";
  for (const auto& [id, entry] : strings)
    merged += std::to_string(id) + "\t" + escapeText(entry.first) + "\n";
  std::error_code ec;
  // A folder that could not be made shows up as the write failure below.
  fs::create_directories(output, ec);
  const fs::path stringsFile = output / "strings.tsv";
  std::string qrc = "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
  // The merged strings come from the output folder, while every other entry points at its source
  // file.
  qrc += "  <file alias=\"strings.tsv\">" + xmlEscape(stringsFile.string()) + "</file>\n";
  for (const auto& [alias, file] : entries)
    qrc += "  <file alias=\"" + xmlEscape(alias) + "\">" + xmlEscape(file.string()) + "</file>\n";
  qrc += "</qresource>\n</RCC>\n";
  if (!writeIfChanged(stringsFile, merged) || !writeIfChanged(output / (name + ".qrc"), qrc)) {
    std::cerr << output.string() << ": cannot write the bundle files\n";
    return 1;
  }
  return 0;
}
