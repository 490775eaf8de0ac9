// A loopback server that serves scripted feed files and pictures by path.
#pragma once

#include "loopback_server.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace lp::test {

// Serves bodies registered with put under exact request targets and answers 404 for any other
// target.
class FeedServer {
 public:
  FeedServer()
      : server_([this](const HttpRequest& request, HttpConnection& c) {
          std::string body;
          {
            // The body is copied out under the lock, so the delay and the send run without holding
            // it and put can proceed while a slow answer is pending.
            std::lock_guard lock(mutex_);
            auto it = files_.find(request.target);
            if (it == files_.end()) {
              c.send(LoopbackServer::response(404, "not here"));
              return;
            }
            body = it->second;
          }
          if (delayMs_ > 0) c.pause(delayMs_);
          c.send(LoopbackServer::response(200, body));
        }) {}

  void put(const std::string& path, const std::string& body) {
    std::lock_guard lock(mutex_);
    files_[path] = body;
  }
  std::string url(const std::string& path) const { return server_.url(path); }
  // Answers every request only after this many milliseconds.
  void setDelay(int milliseconds) { delayMs_ = milliseconds; }
  const LoopbackServer& server() const { return server_; }

 private:
  std::mutex mutex_;
  // Atomic because setDelay runs on the test thread while the server thread reads the value.
  std::atomic<int> delayMs_{0};
  std::map<std::string, std::string> files_;
  // Declared last, so it is built after the mutex and map its handler uses and destroyed before
  // them.
  LoopbackServer server_;
};

}  // namespace lp::test
