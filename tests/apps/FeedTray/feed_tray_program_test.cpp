// The FeedTray program as a process: its command line, one instance per machine, the commands
// a second start passes on, and the signals that end it.
#include "clip_fixture.h"
#include "fake_feed_settings.h"
#include "feed_fixtures.h"
#include "feeds/rss_manager.h"
#include "fileprops/movie_settings_file.h"
#include "feeds/store_feed_settings.h"
#include "loopback_server.h"
#include "platform/endpoint.h"
#include "platform/named_object.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "settings/settings_store.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string program() { return std::string(std::getenv("LP_TEST_BIN_DIR")) + "/FeedTray"; }

// Starts the program with args; without a display when display is false. stderr goes to
// errFile when given.
pid_t start(const std::vector<std::string>& args, bool display = true,
            std::string program = {}, const std::string& errFile = {}) {
  return lp::test::startProgram(program.empty() ? ::program() : program, args, display, errFile);
}

using lp::test::finishProgram;

using lp::test::waitUntil;

class FeedTrayProgram : public testing::Test {
 protected:
  // Where the desktop reads start-up shortcuts, relocated or not.
  fs::path shortcut() const {
    return fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart/lumaport-feedtray.desktop";
  }
  bool running() const { return lp::NamedMutex::exists(lp::feeds::kFeedTrayMutexName); }
  // A first instance that listens for commands.
  pid_t startFirst(const std::vector<std::string>& args = {}) {
    pid_t pid = start(args);
    EXPECT_TRUE(waitUntil([&] { return fs::exists(lp::endpointPath("FeedTray")); }));
    return pid;
  }

  lp::test::ScopedRoot root;
};

TEST_F(FeedTrayProgram, AloneItsSwitchesNeedNoDisplay) {
  // "/exit" with nobody running ends at once.
  EXPECT_EQ(finishProgram(start({"/exit"}, false)), 0);
  EXPECT_FALSE(fs::exists(shortcut()));
  // "/uninstall" with nobody running removes the shortcut.
  lp::test::writeTextFile(shortcut(), "[Desktop Entry]\n");
  EXPECT_EQ(finishProgram(start({"/Uninstall"}, false)), 0);
  EXPECT_FALSE(fs::exists(shortcut()));
  // Resident needs a display: it says so and ends with 2.
  std::string err = (root.path() / "stderr").string();
  EXPECT_EQ(finishProgram(start({}, false, program(), err)), 2);
  std::string text;
  lp::files::readAll(err, text);
  EXPECT_NE(text.find("no display"), std::string::npos) << text;
  // Without its bundle it ends with 1.
  fs::create_directories(root.path() / "lonely");
  fs::copy_file(program(), root.path() / "lonely" / "FeedTray");
  EXPECT_EQ(finishProgram(start({}, true, (root.path() / "lonely" / "FeedTray").string())), 1);
}

TEST_F(FeedTrayProgram, ASecondStartPassesItsCommandOn) {
  pid_t first = startFirst();
  ASSERT_TRUE(running());
  // Without a switch, and with "/install", a second start ends without effect, saying which
  // process runs.
  const std::string err = (root.path() / "stderr").string();
  EXPECT_EQ(finishProgram(start({}, true, program(), err)), 0);
  std::string said;
  lp::files::readAll(err, said);
  EXPECT_NE(said.find("FeedTray already runs, in process " + std::to_string(first) + " "), std::string::npos) << said;
  EXPECT_NE(said.find("; this start ends"), std::string::npos) << said;
  EXPECT_EQ(finishProgram(start({"/install"})), 0);
  EXPECT_FALSE(fs::exists(shortcut()));
  EXPECT_EQ(finishProgram(first, 300), -1);  // still running
  // "/exit" closes the first.
  EXPECT_EQ(finishProgram(start({"/exit"})), 0);
  EXPECT_EQ(finishProgram(first), 0);
  EXPECT_FALSE(running());
}

TEST_F(FeedTrayProgram, UninstallEndsTheRunningOneAndItsWatching) {
  SetRssAutoUpdate(1);
  SetRssLastUpdateHTime(0x7FFFFFFF);  // far in the future: no run starts
  pid_t first = startFirst({"/install"});
  ASSERT_TRUE(waitUntil([&] { return fs::exists(shortcut()); }));
  // It starts this install's FeedTray, with its root.
  std::string entry;
  lp::files::readAll(shortcut(), entry);
  EXPECT_NE(entry.find("\nExec=\"env\" \"LUMAPORT_ROOT=" + root.path().string() + "\" \"" +
                       fs::canonical(program()).string() + "\"\n"),
            std::string::npos)
      << entry;
  EXPECT_EQ(finishProgram(start({"/uninstall"})), 0);
  EXPECT_EQ(finishProgram(first), 0);
  EXPECT_FALSE(fs::exists(shortcut()));
  uint32_t autoUpdate = 1;
  GetRssAutoUpdate(&autoUpdate);
  EXPECT_EQ(autoUpdate, 0u);
}

TEST_F(FeedTrayProgram, SigtermMidRunEndsItStopped) {
  lp::test::LoopbackServer server([](const lp::test::HttpRequest& request,
                                     lp::test::HttpConnection& c) {
    if (request.target == "/first.xml") {
      c.send(lp::test::LoopbackServer::response(
          200, "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>T</title></channel></rss>"));
      return;
    }
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n");
    c.pause(60000);
  });
  lp::test::ScopedProxyEnvironment environment;
  {
    lp::feeds::StoreFeedSettings settings;
    lp::feeds::CRSSMamager manager(lp::feeds::FeedRole::MainProgram, settings);
    ASSERT_EQ(manager.SubscribeUrl(server.url("/first.xml")), 0);
    manager.GetChannel(0)->url = server.url("/withheld.xml");
    manager.GetChannel(0)->WriteChannelXml(manager.GetChannel(0)->userDefXmlName);
  }
  SetRssUseProxy(2);
  SetRssAutoUpdate(1);
  pid_t tray = startFirst();
  ASSERT_TRUE(waitUntil([] { return lp::NamedMutex::exists("LP3UPDATAINGEVENT061124"); }));
  kill(tray, SIGTERM);
  EXPECT_EQ(finishProgram(tray), 0);
  EXPECT_FALSE(lp::NamedMutex::exists("LP3UPDATAINGEVENT061124"));
  EXPECT_TRUE(fs::exists(lp::paths::commonVideos() / "RSSAutoStop.txt"));
  EXPECT_FALSE(fs::exists(lp::paths::commonVideos() / "RSSDonwloading.txt"));
}

// SIGTERM while the second of two episodes converts: the first one's output, waiting for the
// run's end to be listed, is appended to addfilelist.txt before the program ends (nobody holds
// the list's lock), and the second episode is carried over to the next run.
TEST_F(FeedTrayProgram, SigtermMidConversionListsWhatWasConverted) {
  lp::test::TempFolder clips;
  cliptest::ClipSpec brief = cliptest::tinyClipSpec(1000);
  cliptest::ClipSpec slow;
  slow.width = 640;
  slow.height = 480;
  slow.durationMs = 60000;
  ASSERT_TRUE(cliptest::makeClip(clips.path() / "1.mp4", brief));
  ASSERT_TRUE(cliptest::makeClip(clips.path() / "2.mp4", slow));
  std::atomic<bool> subscribed{false};
  lp::test::LoopbackServer server([&](const lp::test::HttpRequest& request, lp::test::HttpConnection& c) {
    if (request.target == "/s.xml") {
      const std::string old = "Mon, 01 Jan 2024 10:00:00 GMT";
      std::vector<lp::test::FeedItem> items{{"old", server.url("/e/old.mp4"), old}};
      if (subscribed)
        items = {{"first", server.url("/e/1.mp4"), "Fri, 05 Jan 2024 10:00:00 GMT"},
                 {"second", server.url("/e/2.mp4"), "Thu, 04 Jan 2024 10:00:00 GMT"}};
      c.send(lp::test::LoopbackServer::response(200, lp::test::rssDocument("s", items)));
      return;
    }
    const fs::path clip = clips.path() / fs::path(request.target).filename();
    c.send(lp::test::LoopbackServer::response(200, fs::exists(clip) ? lp::test::readText(clip) : std::string()));
  });
  lp::test::ScopedProxyEnvironment environment;
  lp::feeds::StoreFeedSettings settings;
  {
    lp::feeds::CRSSMamager manager(lp::feeds::FeedRole::MainProgram, settings);
    ASSERT_EQ(manager.SubscribeUrl(server.url("/s.xml")), 0);
  }
  subscribed = true;
  ASSERT_TRUE(fileprops::writeMovieSettingsFile({}));
  SetRssAddToLList(1);
  SetRssAddEpisode(1);
  SetRssUseProxy(2);
  SetRssAutoUpdate(1);
  const fs::path journal = lp::paths::appData() / "FeedTray" / "run.journal";
  // The first conversion has ended once its output is journalled as converted and pending.
  const auto firstConverted = [&] {
    const std::string text = lp::test::readText(journal);
    return text.find("\nL\t") != std::string::npos && text.find("\nV\t") != std::string::npos;
  };
  const pid_t tray = startFirst();
  const bool converting = waitUntil(firstConverted);
  const std::string pending = lp::test::readText(journal);
  const size_t at = pending.find("\nL\t");
  const std::string line = at == std::string::npos ? std::string() : pending.substr(at + 3, pending.find('\n', at + 3) - at - 3);
  ::kill(tray, SIGTERM);
  const int status = finishProgram(tray);
  if (status == -1) ::kill(tray, SIGKILL), finishProgram(tray);
  ASSERT_TRUE(converting);
  EXPECT_EQ(status, 0);
  const std::string listed = lp::test::readText(fs::path(settings.rssFolder()) / "addfilelist.txt");
  EXPECT_EQ(listed, line + "\r\n");
  const std::string carried = lp::test::readText(journal);
  EXPECT_TRUE(carried.starts_with("next\n")) << carried;
  EXPECT_NE(carried.find("D\t" + server.url("/e/2.mp4") + "\t"), std::string::npos) << carried;
  EXPECT_EQ(carried.find("\nL\t"), std::string::npos) << carried;
}

}  // namespace
