// Helpers of the feed panel's worker tests: waiting for a worker, the index's claims, the
// loopback server's requests.
#pragma once

#include "loopback_server.h"
#include "store_fixture.h"

#include <chrono>
#include <functional>
#include <thread>

namespace lp::test {

// Polls condition for up to ten seconds.
inline bool waitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

inline bool wasRequested(const LoopbackServer& server, const std::string& target) {
  for (const auto& request : server.requests())
    if (request.target == target) return true;
  return false;
}

class PanelStoreTest : public StoreTest {
 protected:
  // The IsUpDataing of the channel folder name in channelInfo.xml ("?" when not listed).
  std::string claimOf(const std::string& name) {
    for (const auto& [path, state] : index())
      if (path == "/" + name + "/channel.xml") return state;
    return "?";
  }
};

}  // namespace lp::test
