// FeedSettings read from the suite's settings store; every call reads the store afresh, so
// a change made on the settings pages applies to the next download.
#pragma once

#include "feeds/feed_settings.h"

namespace lp::feeds {

class StoreFeedSettings : public FeedSettings {
 public:
  std::string rssFolder() override;
  std::string agentName() override;
  int useProxy() override;
  std::string proxyAddress() override;
  int proxyPort() override;
  int holdOnUserPwd() override;
  int proxyAuthRequired() override;
  std::string proxyUserName() override;
  std::string proxyPassword() override;
};

}  // namespace lp::feeds
