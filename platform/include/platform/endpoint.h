// One-line commands between the suite's programs over Unix-domain sockets. The receiver
// checks each sender's uid (SO_PEERCRED) and ignores anything it does not admit.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lp {

// Socket path of a receiving program of the user's session ("FeedTray", "Lumaport3", …).
std::string endpointPath(const std::string& programName);

class CommandEndpoint {
 public:
  // Called on the endpoint's own thread with each well-formed line (no line end, printable
  // UTF-8, at most 4096 bytes) and the sender's uid.
  using Handler = std::function<void(const std::string& line, uid_t sender)>;

  // Listens at socketPath. admitted lists the uids besides the receiver's own that may send;
  // admitGroup, when not empty, admits members of that group too.
  CommandEndpoint(std::string socketPath, Handler handler, std::vector<uid_t> admitted = {},
                  std::string admitGroup = {});
  ~CommandEndpoint();  // stops listening, joins its thread and removes the socket

  CommandEndpoint(const CommandEndpoint&) = delete;
  CommandEndpoint& operator=(const CommandEndpoint&) = delete;

  // False when the socket could not be made (another receiver already listens there).
  bool listening() const { return listenFd_ >= 0; }

 private:
  void run();
  std::string path_;
  Handler handler_;
  std::vector<uid_t> admitted_;
  std::string admitGroup_;
  int listenFd_ = -1;
  int wakeFd_[2] = {-1, -1};
  int lockFd_ = -1;  // held while this receiver lives: only one listens per path
  std::thread thread_;
};

// Sends one line; false when no receiver listens at socketPath or it could not be delivered.
// A line the receiver would not accept (a line end inside, not printable UTF-8, too long) is
// not sent and gives false.
bool sendCommand(const std::string& socketPath, const std::string& line);

// The receiver's policy: the receiver's own uid, the listed uids and, when admitGroup is not
// empty, every member of that group (primary or supplementary) may send.
bool endpointAdmits(uid_t peer, const std::vector<uid_t>& admitted,
                    const std::string& admitGroup);

}  // namespace lp
