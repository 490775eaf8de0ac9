/*
 * Implements FeedSettings by calling the settings store's getters on each call. agentName instead
 * reads the product registry key and falls back to a built-in name.
 */
#include "feeds/store_feed_settings.h"

#include "fileprops/FileInfo.h"
#include "platform/registry.h"
#include "settings/settings_store.h"

#include <strings.h>

#include <cstdint>

namespace lp::feeds {

namespace {

constexpr char kDefaultAgent[] = "Lumaport RSS Manager";
constexpr size_t kAgentBufferSize = 256;

// value starts at 0, so a getter that writes nothing yields 0.
int dword(void (*getter)(uint32_t*)) {
  uint32_t value = 0;
  getter(&value);
  return static_cast<int>(value);
}

std::string text(void (*getter)(char*, size_t)) {
  // Four zeroed bytes beyond the size given to the getter keep the text terminated even when the
  // getter fills it.
  char buffer[kSettingsTextSize + 4] = {};
  getter(buffer, kSettingsTextSize);
  return buffer;
}

}  // namespace

std::string StoreFeedSettings::rssFolder() {
  char buffer[kSettingsTextSize] = {};
  GetRssFolder(buffer, sizeof buffer);
  return buffer;
}

std::string StoreFeedSettings::agentName() {
  lp::reg::Key product = lp::reg::Key::open(lp::reg::Hive::LocalMachine, fileprops::kProductKeyPath);
  std::string agent;
  // A missing key, a failed read, an empty value or one of 256 characters or more gives the
  // default.
  if (!product.valid() || product.readString("RSS_AGENT_NAME", agent) != lp::reg::Status::Ok ||
      agent.empty() || agent.size() >= kAgentBufferSize)
    return kDefaultAgent;
  return agent;
}

int StoreFeedSettings::useProxy() { return dword(GetRssUseProxy); }
std::string StoreFeedSettings::proxyAddress() { return text(GetRssProxyAddress); }
int StoreFeedSettings::proxyPort() { return dword(GetRssProxyPort); }
int StoreFeedSettings::holdOnUserPwd() { return dword(GetRssHoldOnUserPwd); }
int StoreFeedSettings::proxyAuthRequired() { return dword(GetRssProxyAuthRequired); }
std::string StoreFeedSettings::proxyUserName() { return text(GetRssProxyUserName); }

std::string StoreFeedSettings::proxyPassword() {
  char buffer[kSettingsTextSize] = {};
  GetProxyPassword(buffer, sizeof buffer);
  std::string password = buffer;
  // The optimizer does not remove explicit_bzero, so the stack buffer is cleared; the returned
  // string still holds the password.
  explicit_bzero(buffer, sizeof buffer);
  return password;
}

}  // namespace lp::feeds
