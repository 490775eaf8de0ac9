// Feed settings a test controls, and a scope that sets or clears the proxy environment.
#pragma once

#include "feeds/feed_settings.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace lp::test {

struct FakeFeedSettings : feeds::FeedSettings {
  std::string folder;
  std::string agent = "Lumaport RSS Manager";
  int mode = 2;
  std::string address;
  int port = 0;
  int holdOn = 0;
  int authRequired = 0;
  std::string user;
  std::string password;

  std::string rssFolder() override { return folder; }
  std::string agentName() override { return agent; }
  int useProxy() override { return mode; }
  std::string proxyAddress() override { return address; }
  int proxyPort() override { return port; }
  int holdOnUserPwd() override { return holdOn; }
  int proxyAuthRequired() override { return authRequired; }
  std::string proxyUserName() override { return user; }
  std::string proxyPassword() override { return password; }
};

// Clears every proxy variable curl reads for the life of the object (setting the given
// http_proxy when not empty) and restores them afterwards.
class ScopedProxyEnvironment {
 public:
  explicit ScopedProxyEnvironment(const std::string& httpProxy = {}) {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "HTTP_PROXY",
                             "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::make_pair(true, std::string(old))
                                     : std::make_pair(false, std::string()));
      unsetenv(name);
    }
    if (!httpProxy.empty()) {
      setenv("http_proxy", httpProxy.c_str(), 1);
      setenv("https_proxy", httpProxy.c_str(), 1);
    }
  }
  ~ScopedProxyEnvironment() {
    for (auto& [name, value] : saved_) {
      if (value.first)
        setenv(name.c_str(), value.second.c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

}  // namespace lp::test
