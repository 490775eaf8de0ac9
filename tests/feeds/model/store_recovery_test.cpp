// What a killed main program leaves in the store, and what the next start makes of it.
#include "platform/named_object.h"
#include "store_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <csignal>
#include <thread>

namespace fs = std::filesystem;
using namespace lp::feeds;
using lp::test::StoreTest;

namespace {

// A listening socket on 127.0.0.1 that never answers: a download to it hangs until killed.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 16);
    socklen_t length = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { close(fd_); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The names in a folder.
std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    names.insert(entry.path().filename().string());
  return names;
}

bool anyNamed(const fs::path& folder, const std::string& part) {
  for (const auto& name : entries(folder))
    if (name.find(part) != std::string::npos) return true;
  return false;
}

// Waits (at most 20 s) until the condition holds.
bool waitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000 && !condition(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return condition();
}

}  // namespace

TEST_F(StoreTest, TheMainProgramsStartRemovesWhatAKilledProcessLeft) {
  makeChannel("News");
  writeIndex({{"/News/channel.xml", "none"}});
  SilentServer server;
  const std::string feedWithPicture = (folder.path() / "pictured.xml").string();
  lp::test::writeText(feedWithPicture,
                      lp::test::rssDocument("Pictured", {{"a", "http://v/a.mp4"}}, "2.0",
                                            server.url("/picture.png")));
  // One killed while it fetches a new channel's picture, one while it fetches a feed.
  int subscriber = lp::test::forkChild([&] {
    CRSSMamager manager(FeedRole::MainProgram, settings);
    return manager.SubscribeChannel(feedWithPicture, "http://f/pictured.xml");
  });
  int downloader = lp::test::forkChild([&] {
    CRSSMamager manager(FeedRole::MainProgram, settings);
    return manager.DownloadFeedFile(server.url("/feed.xml")).empty() ? 1 : 0;
  });
  ASSERT_TRUE(waitUntil([&] {
    return anyNamed(feeds + "/Pictured", ".part-") && anyNamed(feeds, ".newfeed-") &&
           anyNamed(feeds, ".part-");
  }));
  kill(subscriber, SIGKILL);
  kill(downloader, SIGKILL);
  lp::test::waitChild(subscriber);
  lp::test::waitChild(downloader);
  // A channel.xml written by a process killed before its rename, and files that stay: a
  // temporary file of a process that still runs (this one) and names of other forms.
  const std::string dead = std::to_string(subscriber);
  const std::string alive = std::to_string(getpid());
  const std::set<std::string> kept = {"channel.xml", ".channel.xml.tmp-" + alive + "-a1b2c3",
                                      ".keep", "notes.part-" + dead + "-a1b2c3",
                                      ".x.part-abc-a1b2c3"};
  for (const std::string& name : kept)
    if (name != "channel.xml") lp::test::writeText(feeds + "/News/" + name, "");
  lp::test::writeText(feeds + "/News/.channel.xml.tmp-" + dead + "-a1b2c3", "");

  { CRSSMamager tray(FeedRole::FeedTray, settings); }
  EXPECT_TRUE(anyNamed(feeds, ".newfeed-"));  // only the main program cleans up

  CRSSMamager main(FeedRole::MainProgram, settings);
  EXPECT_EQ(names(main), (std::vector<std::string>{"News"}));
  EXPECT_EQ(entries(feeds), (std::set<std::string>{"News", "channelInfo.xml"}));
  EXPECT_EQ(entries(feeds + "/News"), kept);
}

TEST_F(StoreTest, AKilledSubscriptionIsListedAgainAndARemovedChannelStaysRemoved) {
  const std::string lostFeed = (folder.path() / "lost.xml").string();
  lp::test::writeText(lostFeed, lp::test::rssDocument("Lost", {{"a", "http://v/a.mp4"}}));
  const std::string keptFeed = (folder.path() / "kept.xml").string();
  lp::test::writeText(keptFeed, lp::test::rssDocument("Kept", {{"k", "http://v/k.mp4"}}));
  const std::string removedFeed = (folder.path() / "removed.xml").string();
  lp::test::writeText(removedFeed, lp::test::rssDocument("Removed", {{"r", "http://v/r.mp4"}}));
  {
    CRSSMamager manager(FeedRole::MainProgram, settings);
    ASSERT_GE(manager.SubscribeChannel(keptFeed, "http://f/kept.xml"), 0);
    int removed = manager.SubscribeChannel(removedFeed, "http://f/removed.xml");
    ASSERT_GE(removed, 0);
    manager.DeleteChannel(removed, false);  // "No": the files stay
    manager.SaveChannelInfo(feeds);
  }

  // The subscription is killed after its channel.xml was written, while it waits for the
  // store lock to write the index.
  int ready[2];
  int go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  int subscriber = lp::test::forkChild([&] {
    CRSSMamager manager(FeedRole::MainProgram, settings);
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) return 1;
    return manager.SubscribeChannel(lostFeed, "http://f/lost.xml");
  });
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  {
    CRSSMamager holder(FeedRole::FeedTray, settings);
    CRSSMamager::FileLock lock(holder);
    ASSERT_TRUE(lock.Lock());
    ASSERT_EQ(write(go[1], &byte, 1), 1);
    EXPECT_TRUE(waitUntil([&] { return fs::exists(feeds + "/Lost/channel.xml"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(subscriber, SIGKILL);
    EXPECT_EQ(lp::test::waitChild(subscriber), 128 + SIGKILL);
  }
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
  // Two more marked folders: a copy of a listed feed left by the same dead process, and
  // one a live subscription is still making.
  fs::create_directories(feeds + "/Copy");
  fs::copy_file(feeds + "/Kept/channel.xml", feeds + "/Copy/channel.xml");
  lp::test::writeText(feeds + "/Copy/.subscribing-" + std::to_string(subscriber) + "-a1b2c3", "");
  fs::create_directories(feeds + "/Busy");
  lp::test::writeText(feeds + "/Busy/.subscribing-" + std::to_string(getpid()) + "-a1b2c3", "");

  CRSSMamager main(FeedRole::MainProgram, settings);
  EXPECT_EQ(names(main), (std::vector<std::string>{"Kept", "Lost"}));
  EXPECT_EQ(main.GetChannel(1)->items.size(), 1u);
  EXPECT_EQ(index(), (std::vector<std::pair<std::string, std::string>>{
                         {"/Kept/channel.xml", "none"}, {"/Lost/channel.xml", "none"}}));
  EXPECT_EQ(entries(feeds + "/Lost"), (std::set<std::string>{"channel.xml"}));
  EXPECT_FALSE(fs::exists(feeds + "/Copy"));
  EXPECT_TRUE(fs::exists(feeds + "/Busy"));
  EXPECT_TRUE(fs::exists(feeds + "/Removed/channel.xml"));
  EXPECT_EQ(main.SubscribeChannel(lostFeed, "http://f/lost-again.xml"), 2);
  EXPECT_EQ(main.GetChannel(2)->savedFolder, feeds + "/Lost(1)");
}
