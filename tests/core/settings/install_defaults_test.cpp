/*
 * Checks what writeMachineDefaults puts into the machine-wide product and utilities keys: bitrates
 * for every quality profile, fixed switches, texts, paths, and a random 8-character pass phrase.
 * Values already stored must survive repeated runs. Each test opens its own ScopedRoot, so the
 * store starts without values and the defaults are the only writes the checks see. The pass-phrase
 * test also proves that a phrase written here is enough for storeProxyPassword and
 * GetProxyPassword to round-trip a password.
 */
#include "settings/install_defaults.h"

#include <gtest/gtest.h>

#include <string>

#include "clipkit/quality_profiles.h"
#include "fileprops/FileInfo.h"
#include "platform/paths.h"
#include "settings/settings_store.h"
#include "test_support.h"

namespace {

using lp::reg::Hive;
using lp::reg::Key;

// Both helpers open the machine hive, where the installer defaults live rather than the per-user
// keys.
Key product() { return Key::create(Hive::LocalMachine, fileprops::kProductKeyPath); }
Key utilities() { return Key::create(Hive::LocalMachine, fileprops::kUtilitiesKeyPath); }

uint32_t dword(const Key& key, const char* name) {
  // Starts from a marker so that, if readDword leaves value untouched on a failed read, no
  // expected 0 or 1 can match by accident.
  uint32_t value = 0xDEADBEEF;
  key.readDword(name, value);
  return value;
}
std::string text(const Key& key, const char* name) {
  std::string value;
  key.readString(name, value);
  return value;
}

TEST(InstallDefaults, WritesEveryMissingMachineValue) {
  lp::test::ScopedRoot root;
  ASSERT_TRUE(lp::settings::writeMachineDefaults());
  const Key p = product();
  // Every profile in kQualityProfiles must have both its video and audio value written, with the
  // profile's nominal numbers; SCOPED_TRACE names the failing profile.
  for (const auto& profile : clipkit::kQualityProfiles) {
    SCOPED_TRACE(profile.name);
    EXPECT_EQ(dword(p, profile.videoValue), profile.nominalVideoKbps);
    EXPECT_EQ(dword(p, profile.audioValue), profile.audioKbps);
  }
  EXPECT_EQ(dword(p, "MAX_MOVIE_SIZE"), 23400u);
  EXPECT_EQ(dword(p, "ENABLE_TL_SUPPORT"), 1u);
  EXPECT_EQ(dword(p, "ENABLE_MOBILE_PHONE_SUPPORT"), 1u);
  EXPECT_EQ(dword(p, "OUTPUTLOG"), 0u);
  EXPECT_EQ(text(p, "RSS_AGENT_NAME"), "Lumaport RSS Manager");
  EXPECT_EQ(text(p, "SUPPORT_SITE_ADDRESS"), lp::settings::kSupportSiteAddress);
  EXPECT_EQ(text(p, "ROOTPATH"), lp::paths::programFolder().string());
  EXPECT_FALSE(text(p, "HELPPATH").empty());
  const std::string phrase = text(p, lp::settings::kPassPhraseValue);
  // Only the length is fixed; the content differs per installation, as the last test shows.
  EXPECT_EQ(phrase.size(), 8u);

  const Key u = utilities();
  EXPECT_EQ(text(u, "ROOTPATH"), lp::paths::programFolder().string());
  EXPECT_EQ(dword(u, "DIVIDE_ENABLE"), 0u);
  EXPECT_EQ(dword(u, "DIVIDE_TIME"), 5u);
  EXPECT_EQ(text(u, "SAVE_FOLDER"),
            (lp::paths::commonVideos() / "Lumaport" / "ConvertedVideos").string());

  // Read back through the public getter rather than the key, so the installer's value reaches the
  // code that consumes it.
  uint32_t tl = 0;
  GetEnableTlSupport(&tl);
  EXPECT_EQ(tl, 1u);
}

TEST(InstallDefaults, KeepsWhatIsStored) {
  lp::test::ScopedRoot root;
  product().writeDword("MAX_MOVIE_SIZE", 3600);
  product().writeString(lp::settings::kPassPhraseValue, "Fixed123");
  utilities().writeString("ROOTPATH", "/opt/elsewhere");
  ASSERT_TRUE(lp::settings::writeMachineDefaults());
  // Running twice shows the second run also skips values that are present, including ones the
  // first run wrote.
  ASSERT_TRUE(lp::settings::writeMachineDefaults());
  EXPECT_EQ(dword(product(), "MAX_MOVIE_SIZE"), 3600u);
  EXPECT_EQ(text(product(), lp::settings::kPassPhraseValue), "Fixed123");
  EXPECT_EQ(text(utilities(), "ROOTPATH"), "/opt/elsewhere");
}

// Each installation gets its own pass phrase, and a stored password reads back with it.
TEST(InstallDefaults, PassPhraseIsRandomAndServesThePassword) {
  // Declared outside the block so the first phrase outlives that block's ScopedRoot; the second
  // root below starts from an empty store and must draw a new phrase.
  std::string first;
  {
    lp::test::ScopedRoot root;
    ASSERT_TRUE(lp::settings::writeMachineDefaults());
    first = text(product(), lp::settings::kPassPhraseValue);
    ASSERT_TRUE(lp::settings::storeProxyPassword("proxy-pw"));
    char buffer[kSettingsTextSize];
    GetProxyPassword(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "proxy-pw");
  }
  lp::test::ScopedRoot root;
  ASSERT_TRUE(lp::settings::writeMachineDefaults());
  EXPECT_NE(text(product(), lp::settings::kPassPhraseValue), first);
}

}  // namespace
