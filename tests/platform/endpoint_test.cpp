#include "platform/endpoint.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "platform/unix_socket.h"
#include "test_support.h"

namespace {

using Received = std::pair<std::string, uid_t>;

// Collects what an endpoint hands over and lets the test wait for a line.
class Inbox {
 public:
  lp::CommandEndpoint::Handler handler() {
    return [this](const std::string& line, uid_t uid) {
      std::lock_guard lk(m_);
      lines_.emplace_back(line, uid);
      cv_.notify_all();
    };
  }
  // The bound only ends a failing test.
  bool waitFor(const std::string& line) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, std::chrono::seconds(20), [&] {
      for (const auto& r : lines_)
        if (r.first == line) return true;
      return false;
    });
  }
  std::vector<Received> lines() {
    std::lock_guard lk(m_);
    return lines_;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& r : lines()) out.push_back(r.first);
    return out;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Received> lines_;
};

// Writes raw bytes on one connection and closes it.
bool sendRaw(const std::string& path, const std::string& bytes) {
  const lp::Fd fd(lp::connectUnixSocket(path));
  return fd.valid() && ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                           static_cast<ssize_t>(bytes.size());
}

TEST(CommandEndpoint, CommandFromTheSameUserArrives) {
  lp::test::ScopedRoot root;
  Inbox inbox;
  const std::string path = lp::endpointPath("FeedTray");
  lp::CommandEndpoint endpoint(path, inbox.handler());
  ASSERT_TRUE(endpoint.listening());
  EXPECT_EQ(std::filesystem::path(path).parent_path(), lp::paths::runtime());

  ASSERT_TRUE(lp::sendCommand(path, "activate \xC3\xA9t\xC3\xA9"));
  ASSERT_TRUE(inbox.waitFor("activate \xC3\xA9t\xC3\xA9"));
  EXPECT_EQ(inbox.lines().front().second, ::geteuid());
}

TEST(CommandEndpoint, MalformedLinesAreIgnored) {
  lp::test::ScopedRoot root;
  Inbox inbox;
  const std::string path = lp::endpointPath("Lumaport3");
  {
    lp::CommandEndpoint endpoint(path, inbox.handler());
    ASSERT_TRUE(endpoint.listening());
    const std::vector<std::string> bad = {
        "bell\x07",                        // control character
        "tab\there",                       // control character
        "cr\r",                            // control character
        "bad \xC3\x28 utf8",               // broken sequence
        "overlong \xC0\xAF",               // overlong slash
        "surrogate \xED\xA0\x80",          // UTF-16 surrogate
        "c1 \xC2\x85",                     // C1 control
        std::string(4097, 'a'),            // one byte too long
        std::string(20000, 'b'),           // spans several reads
    };
    std::string stream;
    std::vector<std::string> good;
    for (size_t i = 0; i < bad.size(); ++i) {
      good.push_back("good " + std::to_string(i));
      stream += bad[i] + "\n" + good.back() + "\n";
    }
    good.push_back(std::string(4096, 'c'));  // exactly the limit
    stream += good.back() + "\n";
    ASSERT_TRUE(sendRaw(path, stream));
    ASSERT_TRUE(inbox.waitFor(good.back()));
    ASSERT_TRUE(sendRaw(path, "no line end before close"));
    // Two more round trips: the closed connection above has been read to its end by then.
    ASSERT_TRUE(lp::sendCommand(path, "last"));
    ASSERT_TRUE(inbox.waitFor("last"));
    ASSERT_TRUE(lp::sendCommand(path, "final"));
    ASSERT_TRUE(inbox.waitFor("final"));
    good.push_back("last");
    good.push_back("final");
    EXPECT_EQ(inbox.texts(), good);
  }
  // The sender refuses what the receiver would drop.
  EXPECT_FALSE(lp::sendCommand(path, "two\nlines"));
}

TEST(CommandEndpoint, SenderLearnsThatNobodyListens) {
  lp::test::ScopedRoot root;
  const std::string path = lp::endpointPath("FeedTray");
  EXPECT_FALSE(lp::sendCommand(path, "activate"));
  Inbox inbox;
  { lp::CommandEndpoint endpoint(path, inbox.handler()); }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(lp::sendCommand(path, "activate"));
}

TEST(CommandEndpoint, ReplacesADeadReceiversSocketButNotALiveOne) {
  lp::test::ScopedRoot root;
  const std::string path = lp::endpointPath("LpMceTray");
  ASSERT_TRUE(lp::paths::ensureFolder(lp::paths::runtime()));
  // A socket file left by a receiver that died.
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const auto address = lp::unixSocketAddress(path);
  ASSERT_TRUE(address);
  ASSERT_EQ(::bind(stale, address->get(), address->size), 0);
  ::close(stale);

  Inbox first, second;
  lp::CommandEndpoint live(path, first.handler());
  ASSERT_TRUE(live.listening());
  lp::CommandEndpoint intruder(path, second.handler());
  EXPECT_FALSE(intruder.listening());
  ASSERT_TRUE(lp::sendCommand(path, "hello"));
  ASSERT_TRUE(first.waitFor("hello"));
  EXPECT_TRUE(second.lines().empty());
}

// The policy for a uid other than ours: a real account and one of its groups.
TEST(CommandEndpoint, PolicyAdmitsListedUidsAndGroupMembers) {
  const bool root = ::geteuid() == 0;
  const uid_t stranger = root ? 65534 : 0;
  const char* strangersGroup = root ? "nogroup" : "root";
  if (!::getgrnam(strangersGroup)) GTEST_SKIP() << "no group " << strangersGroup;
  EXPECT_TRUE(lp::endpointAdmits(::geteuid(), {}, ""));
  EXPECT_FALSE(lp::endpointAdmits(stranger, {}, ""));
  EXPECT_FALSE(lp::endpointAdmits(stranger, {stranger + 1}, ""));
  EXPECT_TRUE(lp::endpointAdmits(stranger, {stranger}, ""));
  EXPECT_TRUE(lp::endpointAdmits(stranger, {}, strangersGroup));
  EXPECT_FALSE(lp::endpointAdmits(stranger, {}, "no-such-group-lp"));
}

TEST(CommandEndpoint, ChecksTheSendersUid) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  if (!::getgrnam("nogroup")) GTEST_SKIP() << "no group nogroup";
  lp::test::ScopedRoot root;
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  const std::string path = (root.path() / "service.sock").string();

  struct Case {
    std::vector<uid_t> admitted;
    std::string group;
    bool arrives;
  };
  for (const Case& c : {Case{{}, "", false}, Case{{65534}, "", true}, Case{{}, "nogroup", true}}) {
    // Forked before the endpoint's thread runs, sent once it listens.
    lp::test::GatedChild nobody([&] {
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
        return 10;
      return lp::sendCommand(path, "from nobody") ? 0 : 11;
    });
    Inbox inbox;
    lp::CommandEndpoint endpoint(path, inbox.handler(), c.admitted, c.group);
    ASSERT_TRUE(endpoint.listening());
    // Reachable by everyone, so only the uid check decides.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    // A refused sender may see its connection closed before it wrote.
    const int status = nobody.wait();
    EXPECT_TRUE(status == 0 || (!c.arrives && status == 11)) << status;
    ASSERT_TRUE(lp::sendCommand(path, "from root"));
    ASSERT_TRUE(inbox.waitFor("from root"));
    if (c.arrives) {
      ASSERT_TRUE(inbox.waitFor("from nobody"));
      for (const auto& r : inbox.lines()) {
        if (r.first == "from nobody") {
          EXPECT_EQ(r.second, 65534u);
        }
      }
    } else {
      EXPECT_EQ(inbox.texts(), std::vector<std::string>{"from root"});
    }
  }
}

}  // namespace
