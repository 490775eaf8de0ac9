/*
 * Turns feed-supplied text (channel names, item titles, URLs) into names the store can use for
 * files and folders, and formats the current time. SanitizeFileName is the shared base: it swaps
 * separators, wildcards and control characters for '_', passes the result through text::trim, and
 * puts '_' before device names such as "CON". CreateSavedFolder builds on it, adding a length cut,
 * a guard against hidden names and a numbered search for a free folder. RssFileNameFromUrl falls
 * back to kDefaultRssFileName whenever the URL's last segment would need any change. The extension
 * helpers read what follows the last dot of a URL once its query is cut off.
 */
#include "feeds/feed_names.h"

#include "feeds/records.h"
#include "platform/utf8.h"
#include "text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace lp::feeds {

namespace {

using text::trim;

// Path separators of both systems, wildcards, quotes and the drive-letter colon: each becomes '_'.
const char kUnsafe[] = {'?', '\\', '*', '"', '|', ':', '<', '>', '/'};

// Control characters go too: names end up as lines of the hand-over files.
std::string replaceUnsafe(std::string text) {
  for (char bad : kUnsafe) std::replace(text.begin(), text.end(), bad, '_');
  // Bytes below 0x20 and DEL are replaced one for one, so the length never changes.
  std::replace_if(
      text.begin(), text.end(),
      [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F; }, '_');
  return text;
}

// Case-insensitive byte comparison through std::tolower; strings of different lengths never match.
bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

bool endsWithNoCase(const std::string& text, const std::string& suffix) {
  // Compares only the tail, so ".XML" ends "feed.xml" the same as ".xml".
  return text.size() >= suffix.size() && iequals(text.substr(text.size() - suffix.size()), suffix);
}

std::string trimRight(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// A name that begins with "." is hidden from file managers ("." and ".." name no file at
// all): its leading dots become one "_".
std::string unhidden(std::string name) {
  // When the name is all dots, find_first_not_of gives npos and the whole name becomes "_": "..."
  // turns into "_", and "..cfg" into "_cfg".
  if (!name.empty() && name.front() == '.') name.replace(0, name.find_first_not_of('.'), "_");
  return name;
}

}  // namespace

bool IsReservedDeviceName(const std::string& name) {
  // Only the part before the first dot counts, so "com3.txt" and "nul.tar.gz" are reserved as
  // well; a name without a dot is taken whole.
  std::string base = name.substr(0, name.find('.'));
  std::string upper = base;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // COM and LPT are reserved only with a single digit 1 to 9: "COM0" and "COM10" pass.
  if (upper.size() == 3) return upper == "AUX" || upper == "CON" || upper == "NUL" || upper == "PRN";
  if (upper.size() == 4)
    return (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
           upper[3] >= '1' && upper[3] <= '9';
  return upper == "CLOCK$";
}

std::string SanitizeFileName(const std::string& text) {
  std::string name = trim(replaceUnsafe(text));
  // Prefixing '_' makes "CON" into "_CON", which no longer matches any device name.
  if (IsReservedDeviceName(name)) name.insert(0, "_");
  return name;
}

std::string CreateSavedFolder(CRSSChannelInfo& channel, const std::string& parent) {
  // The cut happens before trimRight, so blanks left at the end by the cut are dropped, and
  // unhidden comes last so that a name of only dots still becomes "_".
  std::string name = unhidden(trimRight(lp::utf8::cut(SanitizeFileName(channel.name), 100)));
  if (name.empty()) name = "_";
  // The first try is the bare name; after that "(1)", "(2)" and so on are added: with "News"
  // taken, the folder becomes "News(1)".
  for (int n = 0;; ++n) {
    std::string candidate = parent + "/" + name;
    if (n > 0) candidate += "(" + std::to_string(n) + ")";
    struct stat st;
    // lstat sees a link as taken even when its target is missing, so no existing entry is reused.
    if (lstat(candidate.c_str(), &st) == 0) continue;
    if (mkdir(candidate.c_str(), 0755) == 0) {
      channel.savedFolder = candidate;
      return candidate;
    }
    // EEXIST means the name was taken between the lstat and the mkdir, so the next number is
    // tried; any other failure gives an empty path and leaves savedFolder as it was.
    if (errno != EEXIST) return {};
  }
}

std::string GetUrlExtension(const std::string& url) {
  std::string rest = url;
  size_t question = rest.find('?');
  // The query is cut only when a '?' exists and is not the first byte, and the cut is at the last
  // '?': "a/b.png?x=1" leaves "a/b.png".
  if (question != std::string::npos && question > 0) rest = rest.substr(0, rest.rfind('?'));
  size_t dot = rest.rfind('.');
  // The result keeps its dot (".png"); without any dot the whole rest is returned.
  return dot == std::string::npos ? rest : rest.substr(dot);
}

// The match ignores case and needs the dot, so ".MP4" matches but "mp4" does not.
bool IsVideoExtension(const std::string& extension) {
  static const char* const kVideo[] = {".mpeg", ".mpg", ".mpa",    ".mpe", ".avi",
                                       ".qt",   ".mov", ".mqv",    ".mp4", ".m2t",
                                       ".m4v",  ".dvr-ms", ".wmv", ".div", ".divx"};
  return std::any_of(std::begin(kVideo), std::end(kVideo),
                     [&](const char* video) { return iequals(extension, video); });
}

std::string ShownUrl(const std::string& url) {
  // The length test counts bytes, and the cut goes through lp::utf8::cut before "..." is added.
  return url.size() <= 80 ? url : lp::utf8::cut(url, 80) + "...";
}

std::string MakeItemFileBaseName(const std::string& text) {
  // Empty or very long text is not used; otherwise the cut comes before replaceUnsafe, and no
  // trimming is done here.
  if (text.empty() || text.size() > 250) return "userDef";
  return unhidden(replaceUnsafe(lp::utf8::cut(text, 44)));
}

std::string RssFileNameFromUrl(const std::string& url, const std::string& pictureName) {
  std::string trimmed = trimRight(url);
  if (!endsWithNoCase(trimmed, ".xml")) return kDefaultRssFileName;
  // With no '/' rfind gives npos, and npos + 1 wraps to 0, so the whole trimmed URL is taken.
  std::string name = trimmed.substr(trimmed.rfind('/') + 1);
  // The URL's own name is kept only when SanitizeFileName would leave it unchanged and it is
  // neither hidden nor holds control bytes; a name of only ".xml" is refused.
  bool plain = name.size() <= 200 && name != ".xml" && SanitizeFileName(name) == name &&
               name.front() != '.' &&
               std::none_of(name.begin(), name.end(),
                            [](unsigned char ch) { return ch < 0x20 || ch == 0x7F; });
  // Names the store gives its own files are never taken for a downloaded feed, whatever their
  // case.
  for (const char* own : {"channelInfo.xml", "channel.xml", "TmpChannel.xml"})
    if (iequals(name, own)) plain = false;
  // The feed file must not share its name with the channel's picture.
  if (!pictureName.empty() && iequals(name, pictureName)) plain = false;
  return plain ? name : kDefaultRssFileName;
}

std::string ChannelImageName(const std::string& imageUrl) {
  std::string extension = GetUrlExtension(imageUrl);
  // The extension is lowercased first, so "logo.PNG?v=2" gives ".png" and the name
  // "channelImage.png"; anything else falls back to ".jpg".
  for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const char* picture : {".jpg", ".jpeg", ".png", ".gif", ".bmp"})
    if (extension == picture) return "channelImage" + extension;
  return "channelImage.jpg";
}

std::string GetNowText() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char text[64];
  // The year is printed with %d and not padded; every other field has two digits, as in
  // "2024/03/07 09:05:00".
  std::snprintf(text, sizeof text, "%d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

}  // namespace lp::feeds
