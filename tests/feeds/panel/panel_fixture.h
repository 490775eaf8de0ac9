// Helpers of the feed panel's worker tests: waiting for a worker, the index's claims, the
// loopback server's requests and its slow enclosure.
#pragma once

#include "loopback_server.h"
#include "store_fixture.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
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

// The size of the test servers' enclosures.
inline constexpr int kBodySize = 64 * 1024;

// Answers head (status and header lines) with an enclosure in 1 KiB blocks that stops after
// 2 KiB until release is raised.
inline void sendDrip(HttpConnection& c, const std::string& head, const std::atomic<bool>& release) {
  const std::string block(1024, 'v');
  c.send(head + "Content-Length: " + std::to_string(kBodySize) + "\r\n\r\n");
  for (int sent = 0; sent < kBodySize; sent += 1024) {
    while (!release && sent >= 2048)
      if (!c.pause(20)) return;
    if (!c.send(block) || !c.pause(5)) return;
  }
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
