// The feed settings the feed code reads: feed folder, user agent and the proxy choice.
// The programs pass an adapter over their settings store; tests pass a fake.
#pragma once

#include <string>

namespace lp::feeds {

class FeedSettings {
 public:
  virtual ~FeedSettings() = default;

  // RSS_FOLDER; a missing or vanished folder yields the default feed folder, created.
  virtual std::string rssFolder() = 0;
  // RSS_AGENT_NAME of the machine settings; "Lumaport RSS Manager" when missing.
  virtual std::string agentName() = 0;

  virtual int useProxy() = 0;               // RSS_USE_PROXY: 0 system, 1 named, 2 direct
  virtual std::string proxyAddress() = 0;   // RSS_PROXY_ADDRESS
  virtual int proxyPort() = 0;              // RSS_PROXY_PORT
  virtual int holdOnUserPwd() = 0;          // RSS_HOLDON_USERPWD
  virtual int proxyAuthRequired() = 0;      // RSS_PROXY_AUTH_REQUIRED
  virtual std::string proxyUserName() = 0;  // RSS_PROXY_USER_NAME
  // The deciphered proxy password. Callers keep it only as long as a request needs it
  // and never log or show it.
  virtual std::string proxyPassword() = 0;
};

}  // namespace lp::feeds
