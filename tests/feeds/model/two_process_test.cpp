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
  ASSERT_TRUE(lp::test::waitUntil([] {
    return lp::NamedMutex::exists(kMainProgramMutexName) && lp::NamedMutex::exists(kFeedTrayMutexName);
  }));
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

namespace {

// Every channel.xml of the store that reads holds a real record: its URL and its items.
bool noEmptyRecordStored(const std::string& feeds) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(feeds, error)) {
    auto channel = std::make_shared<CRSSChannelInfo>();
    if (channel->ReadChannelXml((entry.path() / "channel.xml").string(), feeds) != 0) continue;
    if (channel->url.empty() || channel->items.empty()) return false;
  }
  return true;
}

int indexOfUrl(CRSSMamager& manager, const std::string& url) {
  for (int i = 0; i < manager.GetChannelCount(); ++i)
    if (manager.GetChannel(i)->url == url) return i;
  return -1;
}

}  // namespace

TEST_F(StoreTest, FeedTrayNeverWritesAStandInOverAChannelAddedAgain) {
  const std::string again = (folder.path() / "again.xml").string();
  const std::string stay = (folder.path() / "stay.xml").string();
  const std::string againUrl = "http://f/again.xml";
  lp::test::writeText(again, lp::test::rssDocument("Again", {{"one", "http://v/a/1.mp4"},
                                                             {"two", "http://v/a/2.mp4"}}));
  lp::test::writeText(stay, lp::test::rssDocument("Stay", {{"one", "http://v/s/1.mp4"}}));
  {
    CRSSMamager manager(FeedRole::MainProgram, settings);
    ASSERT_GE(manager.SubscribeChannel(stay, "http://f/stay.xml"), 0);
    ASSERT_GE(manager.SubscribeChannel(again, againUrl), 0);
  }
  const std::string stop = (folder.path() / "stop").string();

  // The panel's delete (folder first, then the index) and a new subscription of the same
  // title, which takes the same folder name again.
  auto mainProgram = [&](int rounds) {
    return [&, rounds] {
      auto presence = lp::NamedMutex::create(kMainProgramMutexName, false);
      CRSSMamager manager(FeedRole::MainProgram, settings);
      for (int round = 0; round < rounds; ++round) {
        int index = indexOfUrl(manager, againUrl);
        if (index >= 0) {
          manager.DeleteChannel(index, true);
          usleep(20000);
          manager.SaveChannelInfo(feeds);
        }
        if (manager.SubscribeChannel(again, againUrl) < 0) return 10;
        usleep(5000);
      }
      return 0;
    };
  };
  // FeedTray loads the store, holds it for a while and lets it go, again and again.
  auto feedTray = [&] {
    auto presence = lp::NamedMutex::create(kFeedTrayMutexName, false);
    while (!fs::exists(stop)) {
      { CRSSMamager manager(FeedRole::FeedTray, settings); usleep(30000); }
      if (!noEmptyRecordStored(feeds)) return 20;
    }
    return 0;
  };

  int tray = lp::test::forkChild(feedTray);
  int killedMain = lp::test::forkChild(mainProgram(1000));
  usleep(400000);
  kill(killedMain, SIGKILL);
  EXPECT_EQ(lp::test::waitChild(killedMain), 128 + SIGKILL);
  kill(tray, SIGKILL);
  EXPECT_EQ(lp::test::waitChild(tray), 128 + SIGKILL);
  tray = lp::test::forkChild(feedTray);
  int main = lp::test::forkChild(mainProgram(40));
  EXPECT_EQ(lp::test::waitChild(main), 0);
  lp::test::writeText(stop, "");
  EXPECT_EQ(lp::test::waitChild(tray), 0);

  EXPECT_TRUE(noEmptyRecordStored(feeds));
  CRSSMamager after(FeedRole::MainProgram, settings);
  ASSERT_GE(after.GetChannelCount(), 2);
  for (int i = 0; i < after.GetChannelCount(); ++i) {
    auto channel = std::make_shared<CRSSChannelInfo>();
    ASSERT_EQ(channel->ReadChannelXml(after.GetChannel(i)->userDefXmlName, feeds), 0);
    EXPECT_FALSE(channel->items.empty()) << channel->name;
  }
}
