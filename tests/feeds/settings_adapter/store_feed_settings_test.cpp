/*
 * Checks that StoreFeedSettings reads the settings store and the machine registry on each call
 * instead of keeping copies: values set after construction show up at once. agentName uses the
 * registry value when present and falls back to the default name when it is absent or 256
 * characters long.
 */
#include "feeds/store_feed_settings.h"
#include "fileprops/FileInfo.h"
#include "platform/registry.h"
#include "settings/settings_store.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

using lp::feeds::StoreFeedSettings;

TEST(StoreFeedSettings, ReadsTheStoreEachTime) {
  lp::test::ScopedRoot root;
  StoreFeedSettings settings;
  EXPECT_EQ(settings.useProxy(), 0);
  EXPECT_EQ(settings.proxyAddress(), "");
  EXPECT_EQ(settings.proxyPassword(), "");
  SetRssUseProxy(1);
  SetRssProxyAddress("proxy.example");
  SetRssProxyPort(8080);
  SetRssHoldOnUserPwd(1);
  SetRssProxyAuthRequired(1);
  SetRssProxyUserName("user");
  EXPECT_EQ(settings.useProxy(), 1);
  EXPECT_EQ(settings.proxyAddress(), "proxy.example");
  EXPECT_EQ(settings.proxyPort(), 8080);
  EXPECT_EQ(settings.holdOnUserPwd(), 1);
  EXPECT_EQ(settings.proxyAuthRequired(), 1);
  EXPECT_EQ(settings.proxyUserName(), "user");
  std::string folder = settings.rssFolder();
  // rssFolder names a folder that exists on disk.
  EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
}

TEST(StoreFeedSettings, AgentNameFromTheMachineStoreOrTheDefault) {
  lp::test::ScopedRoot root;
  StoreFeedSettings settings;
  EXPECT_EQ(settings.agentName(), "Lumaport RSS Manager");
  auto key = lp::reg::Key::create(lp::reg::Hive::LocalMachine, fileprops::kProductKeyPath);
  ASSERT_TRUE(key.valid());
  key.writeString("RSS_AGENT_NAME", "Custom Agent/1.0");
  EXPECT_EQ(settings.agentName(), "Custom Agent/1.0");
  // A 256-character agent name is not used; the default comes back.
  key.writeString("RSS_AGENT_NAME", std::string(256, 'a'));
  EXPECT_EQ(settings.agentName(), "Lumaport RSS Manager");
}
