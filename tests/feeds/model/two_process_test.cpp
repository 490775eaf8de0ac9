// The main program and FeedTray working on one store at once, as two real processes.
#include "feed_server.h"
#include "feeds/rss_http_get.h"
#include "platform/named_object.h"
#include "store_fixture.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace fs = std::filesystem;
using namespace lp::feeds;
using lp::test::StoreTest;

namespace {

constexpr int kChannels = 6;
constexpr int kRounds = 4;
constexpr int kMinimumTrayRuns = 4;

// Marks a channel as held by this process; fails when the other holds it too.
class HolderMark {
 public:
  explicit HolderMark(const std::string& folder) : path_(folder + "/holder.mark") {
    int fd = open(path_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    ok_ = fd >= 0;
    if (ok_) close(fd);
  }
  ~HolderMark() {
    if (ok_) unlink(path_.c_str());
  }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

void waitFor(int fd) {
  char byte;
  while (read(fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

// Serves the channels from a process of its own, so that the two programs below are forked
// from a parent without threads (a child forked beside a running thread can inherit a held lock).
int startFeedServerProcess(int* port) {
  int portPipe[2];
  if (pipe(portPipe) != 0) return -1;
  int pid = lp::test::forkChild([&] {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that stopped early
    lp::test::FeedServer server;
    for (int i = 0; i < kChannels; ++i)
      server.put("/c" + std::to_string(i) + ".xml",
                 lp::test::rssDocument("Channel " + std::to_string(i),
                                       {{"one", "http://v/" + std::to_string(i) + "/1.mp4",
                                         "Tue, 10 Jun 2003 04:00:00 GMT"}}));
    // Slow answers keep each refresh claim open long enough for the other to run into it.
    server.setDelay(20);
    int serving = server.server().port();
    if (write(portPipe[1], &serving, sizeof serving) != sizeof serving) return 1;
    for (;;) pause();
  });
  close(portPipe[1]);
  if (read(portPipe[0], port, sizeof *port) != sizeof *port) *port = 0;
  close(portPipe[0]);
  return pid;
}

}  // namespace

TEST_F(StoreTest, MainProgramAndFeedTrayShareTheStore) {
  int port = 0;
  const int serverPid = startFeedServerProcess(&port);
  ASSERT_GT(serverPid, 0);
  ASSERT_GT(port, 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string finished = (folder.path() / "main.finished").string();
  int go[2];
  ASSERT_EQ(pipe(go), 0);

  int mainPid = lp::test::forkChild([&] {
    auto presence = lp::NamedMutex::create(kMainProgramMutexName, false);
    waitFor(go[0]);
    CRSSMamager manager(FeedRole::MainProgram, settings);
    for (int i = 0; i < kChannels; ++i) {
      if (manager.SubscribeUrl(base + "/c" + std::to_string(i) + ".xml") != 0) return 10;
      for (int round = 0; round < kRounds; ++round) {
        for (int c = 0; c < manager.GetChannelCount(); ++c) {
          ChannelPtr channel = manager.GetChannel(c);
          CheckChannelState claim(feeds, channel->userDefXmlName, &manager);
          if (!claim.Claim()) continue;
          HolderMark mark(channel->savedFolder);
          if (!mark.ok()) return 11;
          CRSSHttpGet get(settings);
          if (get.Download(channel->url, channel->rssFileName) != 0) return 12;
          channel->RefreshChannel(channel->rssFileName);
          if (channel->WriteChannelXml(channel->userDefXmlName) != 0) return 13;
        }
      }
    }
    lp::test::writeText(finished, "");
    return 0;
  });

  int trayPid = lp::test::forkChild([&] {
    auto presence = lp::NamedMutex::create(kFeedTrayMutexName, false);
    waitFor(go[0]);
    // FeedTray runs until the main program is done, as its schedule would.
    for (int run = 0; run < kMinimumTrayRuns || !fs::exists(finished); ++run) {
      CRSSMamager manager(FeedRole::FeedTray, settings);
      for (int c = 0; c < manager.GetChannelCount(); ++c) {
        ChannelPtr channel = manager.GetChannel(c);
        std::string path = channel->userDefXmlName;
        if (!manager.SetChannelUpdatingState(feeds, path, kStateClaimUpdata, false)) continue;
        {
          HolderMark mark(channel->savedFolder);
          if (!mark.ok()) return 21;
          auto fresh = std::make_shared<CRSSChannelInfo>();
          if (fresh->ReadChannelXml(path, feeds) != 0) return 22;
          fresh->SetUpdateTimeNow();
          if (fresh->WriteChannelXml(path) != 0) return 23;
        }
        manager.SetChannelUpdatingState(feeds, path, kStateFree, false);
      }
      usleep(5000);
    }
    return 0;
  });

  // Both programs have announced themselves before either starts.
  usleep(100000);
  char bytes[2] = {1, 1};
  ASSERT_EQ(write(go[1], bytes, 2), 2);
  EXPECT_EQ(lp::test::waitChild(mainPid), 0);
  EXPECT_EQ(lp::test::waitChild(trayPid), 0);
  kill(serverPid, SIGKILL);
  lp::test::waitChild(serverPid);
  close(go[0]);
  close(go[1]);

  CRSSMamager after(FeedRole::MainProgram, settings);
  ASSERT_EQ(after.GetChannelCount(), kChannels);
  for (int i = 0; i < kChannels; ++i) {
    auto channel = std::make_shared<CRSSChannelInfo>();
    EXPECT_EQ(channel->ReadChannelXml(after.GetChannel(i)->userDefXmlName, feeds), 0);
    EXPECT_EQ(channel->items.size(), 1u);
    EXPECT_FALSE(fs::exists(channel->savedFolder + "/holder.mark"));
  }
  for (const auto& [path, state] : index()) EXPECT_EQ(state, "none") << path;
}
