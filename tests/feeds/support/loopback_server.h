// A small threaded HTTP server on 127.0.0.1 (or another IPv4 address of this machine), port 0,
// for tests: one request per connection, answered by a scripted handler; every request is
// recorded.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lp::test {

struct HttpRequest {
  int connection = 0;  // 0 for the first connection the server accepted
  std::string method;
  std::string target;  // as sent: a path, an absolute URL (proxy) or host:port (CONNECT)
  std::map<std::string, std::string> headers;  // names in lower case
  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has(const std::string& lowerName) const { return headers.count(lowerName) != 0; }
};

class LoopbackServer;

// What a handler uses to answer.
class HttpConnection {
 public:
  bool send(const std::string& bytes);
  // Waits, ending early when the server stops; false then.
  bool pause(int milliseconds);

 private:
  friend class LoopbackServer;
  HttpConnection(LoopbackServer& server, int fd) : server_(server), fd_(fd) {}
  LoopbackServer& server_;
  int fd_;
};

class LoopbackServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpConnection&)>;
  explicit LoopbackServer(Handler handler, std::string address = "127.0.0.1");
  ~LoopbackServer();

  int port() const { return port_; }
  std::string url(const std::string& path) const;  // "http://<address>:<port>" + path
  std::vector<HttpRequest> requests() const;

  // A complete response with Content-Length and "Connection: close".
  static std::string response(int status, const std::string& body,
                              const std::string& extraHeaders = {});

 private:
  friend class HttpConnection;
  void acceptLoop();
  void serve(int fd, int index);

  Handler handler_;
  std::string address_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  std::vector<HttpRequest> requests_;
  std::vector<int> openFds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace lp::test
