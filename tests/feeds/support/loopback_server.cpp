/*
 * Implements the tests' HTTP server. The constructor binds a listening socket on a system-chosen
 * port and starts an acceptor thread, which starts one worker thread per connection; each worker
 * reads one request head, records it and passes it to the handler. The mutex guards the recorded
 * requests, the open sockets and the worker list. The destructor sets stopping_, shuts down every
 * open socket, wakes paused handlers, then joins all threads.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace lp::test {

bool HttpConnection::send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE; partial sends are continued
    // until every byte is out.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool HttpConnection::pause(int milliseconds) {
  std::unique_lock lock(server_.mutex_);
  // The predicate makes the wait end early once stopping_ is set, and pause then returns false; a
  // full wait returns true.
  return !server_.stopped_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                    [this] { return server_.stopping_.load(); });
}

LoopbackServer::LoopbackServer(Handler handler, std::string address)
    : handler_(std::move(handler)), address_(std::move(address)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, address_.c_str(), &addr.sin_addr);
  // Port 0 lets the system pick a free port, read back through getsockname.
  addr.sin_port = 0;
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listenFd_, 64);
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shutdown under the lock unblocks workers stuck in recv or send; each worker still closes its
    // own descriptor.
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  stopped_.notify_all();
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptor_.join();
  // The acceptor is joined first, so workers_ can no longer grow while it is walked.
  for (auto& worker : workers_) worker.join();
  ::close(listenFd_);
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://" + address_ + ":" + std::to_string(port_) + path;
}

std::vector<HttpRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string LoopbackServer::response(int status, const std::string& body,
                                     const std::string& extraHeaders) {
  return "HTTP/1.1 " + std::to_string(status) + " Scripted\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

void LoopbackServer::acceptLoop() {
  int index = 0;
  while (!stopping_) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) break;
      continue;
    }
    std::lock_guard lock(mutex_);
    // Checked again under the lock: a connection accepted after the destructor's shutdown pass
    // would never be shut down, so it is closed instead of served.
    if (stopping_) {
      ::close(fd);
      break;
    }
    openFds_.push_back(fd);
    // index counts accepted connections from 0 and becomes HttpRequest::connection.
    workers_.emplace_back([this, fd, index] { serve(fd, index); });
    ++index;
  }
}

void LoopbackServer::serve(int fd, int index) {
  std::string data;
  char buffer[4096];
  // Only the head is read, up to the blank line; a peer that closes before it is complete is
  // neither recorded nor handled.
  while (data.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  size_t end = data.find("\r\n\r\n");
  if (end != std::string::npos) {
    HttpRequest request;
    request.connection = index;
    size_t lineEnd = data.find("\r\n");
    std::string line = data.substr(0, lineEnd);
    size_t sp1 = line.find(' ');
    size_t sp2 = line.find(' ', sp1 + 1);
    request.method = line.substr(0, sp1);
    // For "GET /one.xml HTTP/1.1" this gives method "GET" and target "/one.xml".
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = lineEnd + 2;
    while (pos < end) {
      size_t next = data.find("\r\n", pos);
      std::string header = data.substr(pos, next - pos);
      size_t colon = header.find(':');
      if (colon != std::string::npos) {
        std::string name = header.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char ch) { return std::tolower(ch); });
        size_t valueStart = header.find_first_not_of(' ', colon + 1);
        // Spaces after the colon are skipped; a repeated header name keeps its last value.
        request.headers[name] = valueStart == std::string::npos ? "" : header.substr(valueStart);
      }
      pos = next + 2;
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    HttpConnection connection(*this, fd);
    handler_(request, connection);
  }
  std::lock_guard lock(mutex_);
  // The descriptor leaves openFds_ under the lock before it is closed, so the destructor never
  // shuts down a number that was already closed.
  openFds_.erase(std::find(openFds_.begin(), openFds_.end(), fd));
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace lp::test
