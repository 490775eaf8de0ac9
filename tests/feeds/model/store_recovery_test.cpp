// What a killed main program leaves in the store, and what the next start makes of it.
#include "loopback_server.h"
#include "platform/named_object.h"
#include "store_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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
  // The new channel's picture is answered once this process holds the store lock.
  std::atomic<bool> locked{false};
  lp::test::LoopbackServer pictures([&](const lp::test::HttpRequest&, lp::test::HttpConnection& c) {
    while (!locked)
      if (!c.pause(10)) return;
    c.send(lp::test::LoopbackServer::response(404, "none"));
  });
  const std::string lostFeed = (folder.path() / "lost.xml").string();
  lp::test::writeText(lostFeed, lp::test::rssDocument("Lost", {{"a", "http://v/a.mp4"}}, "2.0",
                                                      pictures.url("/picture.png")));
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
  int subscriber = lp::test::forkChild([&] {
    CRSSMamager manager(FeedRole::MainProgram, settings);
    return manager.SubscribeChannel(lostFeed, "http://f/lost.xml");
  });
  ASSERT_TRUE(waitUntil([&] { return !pictures.requests().empty(); }));
  {
    CRSSMamager holder(FeedRole::FeedTray, settings);
    CRSSMamager::FileLock lock(holder);
    ASSERT_TRUE(lock.Lock());
    locked = true;
    EXPECT_TRUE(waitUntil([&] { return fs::exists(feeds + "/Lost/channel.xml"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(subscriber, SIGKILL);
    EXPECT_EQ(lp::test::waitChild(subscriber), 128 + SIGKILL);
  }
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

// A delete killed between its steps, and what else leaves a channel folder empty: the next
// start removes an empty folder no listed channel owns, so a later subscription of that title
// takes the plain name again; a folder with anything in it stays.
TEST_F(StoreTest, TheStartRemovesEmptyFoldersNoChannelOwns) {
  makeChannel("Gone");
  makeChannel("Kept");
  writeIndex({{"/Gone/channel.xml", "none"}, {"/Kept/channel.xml", "none"}});
  // The delete removed the folder's files and the folder, then was killed before the index
  // was written.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  int deleter = lp::test::forkChild([&] {
    CRSSMamager manager(FeedRole::MainProgram, settings);
    manager.DeleteChannel(0, true);
    char byte = 1;
    if (write(pipeFds[1], &byte, 1) != 1) return 1;
    pause();
    return 0;
  });
  char byte = 0;
  ASSERT_EQ(read(pipeFds[0], &byte, 1), 1);
  kill(deleter, SIGKILL);
  EXPECT_EQ(lp::test::waitChild(deleter), 128 + SIGKILL);
  for (int fd : pipeFds) close(fd);
  EXPECT_EQ(index().size(), 2u);  // the index still lists it

  struct Leftover {
    std::string folder;
    std::vector<std::string> files;
    bool stays;
  };
  const std::string dead = std::to_string(deleter);
  const std::vector<Leftover> leftovers = {
      {"Channel C0", {}, false},                                        // an unlink done, no rmdir
      {"Channel C0(1)", {".channel.xml.tmp-" + dead + "-a1b2c3"}, false},  // only a dead writer's file
      {"Removed", {"channel.xml", "episode.mp4"}, true},                // removed keeping its files
      {"Notes", {"notes.txt"}, true},
  };
  for (const Leftover& leftover : leftovers) {
    fs::create_directories(feeds + "/" + leftover.folder);
    for (const std::string& file : leftover.files) lp::test::writeText(feeds + "/" + leftover.folder + "/" + file, "x");
  }

  CRSSMamager main(FeedRole::MainProgram, settings);
  EXPECT_EQ(names(main), (std::vector<std::string>{"Kept"}));
  EXPECT_FALSE(fs::exists(feeds + "/Gone"));
  for (const Leftover& leftover : leftovers) EXPECT_EQ(fs::exists(feeds + "/" + leftover.folder), leftover.stays) << leftover.folder;
  const std::string feed = (folder.path() / "c0.xml").string();
  lp::test::writeText(feed, lp::test::rssDocument("Channel C0", {{"a", "http://v/c0.mp4"}}));
  ASSERT_EQ(main.SubscribeChannel(feed, "http://f/c0.xml"), 1);
  EXPECT_EQ(main.GetChannel(1)->savedFolder, feeds + "/Channel C0");
  EXPECT_EQ(index(), (std::vector<std::pair<std::string, std::string>>{{"/Kept/channel.xml", "none"},
                                                                       {"/Channel C0/channel.xml", "none"}}));
}
