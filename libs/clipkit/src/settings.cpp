// Installer-written settings the library reads, and the folders outputs go to.
#include "internal.h"

#include "fileprops/FileInfo.h"
#include "platform/paths.h"
#include "platform/registry.h"

#include <cstdio>
#include <cstring>

namespace clipkit {

namespace {

// Reads registry values that set output quality, bit rates and the save folder, and picks or
// creates the numbered folder under a device root that outputs go to. This reader of machine-wide
// numbers gives 0 both for a missing key and for a value that cannot be read, so callers cannot
// tell those cases from a stored 0; profileRates counts that 0 as out of range and falls back to
// the profile's rates.
uint32_t machineDword(const char* key, const char* name) {
  lp::reg::Key k = lp::reg::Key::open(lp::reg::Hive::LocalMachine, key);
  uint32_t v = 0;
  if (!k.valid() || k.readDword(name, v) != lp::reg::Status::Ok) return 0;
  return v;
}

}  // namespace

int userMovieQuality() {
  lp::reg::Key k = lp::reg::Key::open(lp::reg::Hive::CurrentUser, fileprops::kSettingsKeyPath);
  uint32_t v = 0;
  // An unset or unreadable quality gives 0, the same as a stored 0.
  return k.valid() && k.readDword("MOVIE_QUALITY", v) == lp::reg::Status::Ok ? (int)v : 0;
}

void profileRates(int quality, int& videoKbps, int& audioKbps) {
  const QualityProfile* p = qualityProfile(quality);
  // Both rates are cleared first, so an unknown quality leaves them at 0.
  videoKbps = audioKbps = 0;
  if (!p) return;
  uint32_t v = machineDword(kMachineKey, p->videoValue);
  uint32_t a = machineDword(kMachineKey, p->audioValue);
  // Values outside what AAC-LC and the devices take count as missing.
  videoKbps = v >= 32 && v <= 20000 ? (int)v : (int)p->nominalVideoKbps;
  audioKbps = a >= 24 && a <= 320 ? (int)a : (int)p->audioKbps;
}

fs::path saveFolder() {
  lp::reg::Key k = lp::reg::Key::open(lp::reg::Hive::LocalMachine, kUtilitiesKey);
  std::string folder;
  // A missing or empty folder value falls back to the temp folder, which is created if absent.
  if (k.valid() && k.readString("SAVE_FOLDER", folder) == lp::reg::Status::Ok && !folder.empty())
    return fs::path(folder);
  fs::path temp = lp::paths::temp();
  lp::paths::ensureFolder(temp);
  return temp;
}

fs::path deviceFolder(const fs::path& root, const char* suffix, int& num) {
  fs::path base = root / "MP_ROOT";
  std::error_code ec;
  int best = 0;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    std::error_code typeEc;
    // Only entries of exactly eight characters count: three digits followed by the suffix, which
    // must be five characters long to match.
    if (n.size() != 8 || n.compare(3, 5, suffix) != 0 || !it->is_directory(typeEc)) continue;
    if (!std::isdigit((unsigned char)n[0]) || !std::isdigit((unsigned char)n[1]) ||
        !std::isdigit((unsigned char)n[2]))
      continue;
    int v = std::atoi(n.substr(0, 3).c_str());
    // The highest number from 100 to 999 is reused: "105" and "112" folders give 112; none gives
    // 100.
    if (v >= 100 && v <= 999 && v > best) best = v;
  }
  num = best ? best : 100;
  char name[16];
  snprintf(name, sizeof name, "%03d%s", num, suffix);
  fs::path folder = base / name;
  fs::create_directories(folder, ec);
  // num is set even when the folder cannot be made; the empty path signals that failure.
  return fs::is_directory(folder, ec) ? folder : fs::path();
}

}  // namespace clipkit
