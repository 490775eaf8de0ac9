/*
 * Fills the machine-wide product and utilities keys with the installation's defaults, writing only
 * values a key lacks. MissingValueWriter probes each name before it writes and gathers every
 * failure. The product key also gets a random eight-character pass phrase the first time. The
 * utilities key's SAVE_FOLDER is the default converted-video folder, created on the way. Both keys
 * are tried even when the first fails.
 */
#include "settings/install_defaults.h"

#include <sys/random.h>

#include <array>
#include <cstring>
#include <string>

#include "clipkit/quality_profiles.h"
#include "fileprops/FileInfo.h"
#include "platform/paths.h"
#include "settings/settings_store.h"

namespace lp::settings {

namespace {

// Adds one value when the key lacks it; a present value, of whatever content, stays.
class MissingValueWriter {
 public:
  explicit MissingValueWriter(const lp::reg::Key& key) : key_(key) {}

  void dword(const char* name, uint32_t value) {
    // The write comes before "&& ok_", so every missing value is still written after an earlier
    // failure.
    if (missing(name)) ok_ = key_.writeDword(name, value) == lp::reg::Status::Ok && ok_;
  }
  void text(const char* name, const std::string& value) {
    if (missing(name)) ok_ = key_.writeString(name, value) == lp::reg::Status::Ok && ok_;
  }
  bool missing(const char* name) {
    lp::reg::Value value;
    const lp::reg::Status status = key_.read(name, value);
    // A value that cannot be read is counted as a failure but is not overwritten.
    if (status == lp::reg::Status::Failed) ok_ = false;
    return status == lp::reg::Status::NotFound;
  }
  // A key that could not be created makes the result false even when no probe reported a failure.
  bool ok() const { return ok_ && key_.valid(); }

 private:
  const lp::reg::Key& key_;
  bool ok_ = true;
};

// Eight random letters and digits from the kernel's generator; empty when it gives none.
std::string randomPassPhrase() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kAlphabetSize = sizeof kAlphabet - 1;  // 62
  std::string phrase;
  while (phrase.size() < kPassPhraseLength) {
    std::array<unsigned char, 32> bytes{};
    // A short read from getrandom gives the empty phrase rather than a partial one.
    if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
      return {};
    }
    for (unsigned char b : bytes) {
      // 248 = 4 * 62: larger bytes are dropped so that every character is equally likely.
      if (b < 248 && phrase.size() < kPassPhraseLength) phrase += kAlphabet[b % kAlphabetSize];
    }
  }
  return phrase;
}

}  // namespace

bool writeMachineDefaults() {
  // The same program folder becomes ROOTPATH in both keys.
  const std::string root = lp::paths::programFolder().string();
  bool ok = true;

  const lp::reg::Key product =
      lp::reg::Key::create(lp::reg::Hive::LocalMachine, fileprops::kProductKeyPath);
  MissingValueWriter p(product);
  p.text("ROOTPATH", root);
  p.text("HELPPATH", (lp::paths::programDataFolder() / "help" / "lumaport3.html").string());
  for (const clipkit::QualityProfile& profile : clipkit::kQualityProfiles) {
    p.dword(profile.videoValue, profile.nominalVideoKbps);
    p.dword(profile.audioValue, profile.audioKbps);
  }
  p.dword("MAX_MOVIE_SIZE", kMaxMovieSize);
  p.text("RSS_AGENT_NAME", kRssAgentName);
  p.text("SUPPORT_SITE_ADDRESS", kSupportSiteAddress);
  p.dword("ENABLE_TL_SUPPORT", 1);
  p.dword("ENABLE_MOBILE_PHONE_SUPPORT", 1);
  p.dword("OUTPUTLOG", 0);
  // The phrase is written directly so that its own failure is tracked in ok; an empty phrase
  // writes nothing and fails.
  if (p.missing(kPassPhraseValue)) {
    std::string phrase = randomPassPhrase();
    ok = !phrase.empty() && product.writeString(kPassPhraseValue, phrase) == lp::reg::Status::Ok;
    // Overwrites the phrase's characters once stored, so the text does not linger in this string's
    // memory.
    std::memset(phrase.data(), 0, phrase.size());
  }
  ok = p.ok() && ok;

  const lp::reg::Key utilities =
      lp::reg::Key::create(lp::reg::Hive::LocalMachine, fileprops::kUtilitiesKeyPath);
  MissingValueWriter u(utilities);
  u.text("ROOTPATH", root);
  u.dword("DIVIDE_ENABLE", 0);
  u.dword("DIVIDE_TIME", 5);
  if (u.missing("SAVE_FOLDER")) {
    char folder[kSettingsTextSize];
    MakeDefaultVideoFolder(folder, 1);
    // An empty folder text means the path did not fit; SAVE_FOLDER then stays missing without
    // counting as a failure.
    if (folder[0] != 0) u.text("SAVE_FOLDER", folder);
  }
  return u.ok() && ok;
}

}  // namespace lp::settings
