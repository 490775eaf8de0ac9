#include "fileprops/movie_settings_file.h"

#include <charconv>
#include <string>
#include <string_view>

#include "platform/shared_names.h"

namespace fileprops {

namespace {

constexpr std::string_view kSection = "[Movie]";
constexpr char kFileName[] = "MovieSettings.ini";

bool parseInt(std::string_view text, int& value) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  int parsed = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  value = parsed;
  return true;
}

}  // namespace

std::filesystem::path movieSettingsFile() {
  return lp::shared::pathOf(kFileName);
}

bool writeMovieSettingsFile(const MovieSettings& settings) {
  const auto file = movieSettingsFile();
  // The folder is shared by every account (group "lumaport"); the file is readable by all,
  // since the recording monitor converts as a service under another account.
  const auto folder = lp::shared::openFolderOf(file, true);
  if (!folder.valid()) return false;
  std::string text;
  text += kSection;
  text += "\r\nMOVIE_QUALITY=" + std::to_string(settings.quality);
  text += "\r\nMOVIE_SOUND=" + std::to_string(settings.sound);
  text += "\r\nMOVIE_SQUEEZED=" + std::to_string(settings.squeezed);
  text += "\r\n";
  // Relative to the folder the gate checked, as every shared file is written.
  std::string why;
  if (folder.writeFile(file.filename().string(), lp::shared::entry(kFileName), text, &why)) return true;
  lp::shared::reportFailure(why);
  return false;
}

bool readMovieSettingsFile(MovieSettings& settings) {
  std::string bytes;
  // Any member may put anything at the name: read through the gate, bounded.
  if (!lp::shared::readFile(movieSettingsFile(), lp::shared::entry(kFileName), bytes)) return false;
  bool inSection = false;
  std::string_view rest(bytes);
  while (!rest.empty()) {
    const size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() == '[') {
      inSection = line == kSection;
      continue;
    }
    if (!inSection) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    if (key == "MOVIE_QUALITY") parseInt(value, settings.quality);
    else if (key == "MOVIE_SOUND") parseInt(value, settings.sound);
    else if (key == "MOVIE_SQUEEZED") parseInt(value, settings.squeezed);
  }
  return true;
}

}  // namespace fileprops
