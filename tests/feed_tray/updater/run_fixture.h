// An update run against a real store and a loopback server: feeds and enclosures are served
// by path, the tray is a recording fake, time runs on a clock the test sets.
#pragma once

#include "clip_fixture.h"
#include "fake_feed_settings.h"
#include "feed_fixtures.h"
#include "feed_tray/feed_tray_wnd.h"
#include "feeds/rss_manager.h"
#include "fileprops/movie_settings_file.h"
#include "loopback_server.h"
#include "settings/settings_store.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace lp::test {

// An RSS date of day d of January 2024 (1-9).
inline std::string feedDate(int d) {
  static const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  return std::string(kWeekdays[d % 7]) + ", 0" + std::to_string(d) + " Jan 2024 10:00:00 GMT";
}

// The lines of a hand-over file, each of which must end in CR LF.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "a line without CR LF";
    if (end == std::string::npos) break;
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

struct FakeTray : TrayIcon {
  void setIcon(int iconId, int tipId) override {
    shown = true;
    icons.emplace_back(iconId, tipId);
  }
  void remove() override { shown = false; }
  void setCommandEnabled(int commandId, bool on) override { enabled[commandId] = on; }
  bool shown = false;
  std::vector<std::pair<int, int>> icons;
  std::map<int, bool> enabled;
};

struct FakeClock : feedtray::Clock {
  int64_t now() const override { return seconds; }
  int64_t seconds = 1700000000;
};

// How the server answers one path.
struct Answer {
  // Gated: whole, once the test opens the gate.
  enum Kind { Full, NoLength, CutShort, Withheld, Drip, Gated } kind = Full;
  std::string body;
};

class RunTest : public testing::Test {
 protected:
  RunTest() {
    std::filesystem::create_directories(feeds);
    settings.folder = feeds;
  }

  // Starts serving; tests that fork children do that first.
  void serve() {
    server = std::make_unique<LoopbackServer>([this](const HttpRequest& request, HttpConnection& c) {
      Answer answer;
      {
        std::lock_guard lock(mutex);
        auto found = answers.find(request.target);
        if (found == answers.end()) {
          c.send(LoopbackServer::response(404, "none"));
          return;
        }
        answer = found->second;
        ++served[request.target];
      }
      switch (answer.kind) {
        case Answer::Full:
          c.send(LoopbackServer::response(200, answer.body));
          break;
        case Answer::NoLength:
          c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + answer.body);
          break;
        case Answer::CutShort:
          c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.body.size() * 2) +
                 "\r\nConnection: close\r\n\r\n" + answer.body);
          break;
        case Answer::Withheld:
          c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.body.size()) +
                 "\r\nConnection: close\r\n\r\n");
          c.pause(120000);
          break;
        case Answer::Drip:
          c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.body.size()) +
                 "\r\nConnection: close\r\n\r\n");
          for (size_t at = 0; at < answer.body.size(); at += 4096) {
            if (!c.send(answer.body.substr(at, 4096)) || !c.pause(100)) break;
          }
          break;
        case Answer::Gated:
          while (!gate)
            if (!c.pause(20)) return;
          c.send(LoopbackServer::response(200, answer.body));
          break;
      }
    });
  }

  void answer(const std::string& path, Answer a) {
    std::lock_guard lock(mutex);
    answers[path] = std::move(a);
  }
  int servedCount(const std::string& path) {
    std::lock_guard lock(mutex);
    return served[path];
  }

  // Subscribes a feed in the main program's role; its episodes then count as known.
  std::string subscribe(const std::string& path, const std::vector<FeedItem>& items) {
    answer(path, {Answer::Full, rssDocument(path.substr(1, path.size() - 5), items)});
    feeds::CRSSMamager manager(feeds::FeedRole::MainProgram, settings);
    EXPECT_EQ(manager.SubscribeUrl(server->url(path)), 0);
    for (int i = 0; i < manager.GetChannelCount(); ++i)
      if (manager.GetChannel(i)->url == server->url(path)) return manager.GetChannel(i)->userDefXmlName;
    return {};
  }

  // A small real clip's bytes.
  std::string clipBytes(int durationMs) {
    auto path = folder.path() / ("clip" + std::to_string(durationMs) + ".mp4");
    EXPECT_TRUE(cliptest::makeClip(path, cliptest::tinyClipSpec(durationMs)));
    return readText(path);
  }

  // Downloaded episodes are converted, in MOVIE_QUALITY mode quality; false when the settings
  // could not be written.
  bool convertEpisodes(int quality) {
    fileprops::MovieSettings movie;
    movie.quality = quality;
    if (!fileprops::writeMovieSettingsFile(movie)) return false;
    SetRssAddToLList(1);
    return true;
  }

  std::unique_ptr<feedtray::FeedTrayWnd> window(feedtray::FeedTrayHooks hooks = {}, int finalProgressMs = 20) {
    feedtray::FeedTrayTimings timings;
    timings.scheduleMs = 20;
    timings.animationMs = 50;
    timings.downloadsDoneMs = 20;
    timings.convertProgressMs = 100;
    timings.reportMs = 50;
    timings.downloadPauseMs = 20;
    timings.finalProgressMs = finalProgressMs;
    return std::make_unique<feedtray::FeedTrayWnd>(settings, tray, hooks, clock, timings);
  }

  static bool waitFor(const std::function<bool()>& done, int milliseconds = 60000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }

  // Runs one update to its end (the result files written, the run closed).
  void runToEnd(feedtray::FeedTrayWnd& wnd) {
    std::filesystem::remove(statusFile(feedtray::kAutoUpdateFile));
    wnd.StartFeedUpdate();
    ASSERT_TRUE(waitFor([&] {
      return wnd.updateState() == feedtray::kIdle && !wnd.IsBusy() &&
             readText(statusFile(feedtray::kAutoUpdateFile)) == feedtray::kAutoUpdateSection;
    }));
  }

  static std::string statusFile(const char* name) { return feedtray::StatusFilePath(name); }

  // What the save folder (the converter's target) holds.
  static std::vector<std::string> saveFolderEntries() {
    char save[260] = {};
    GetSaveFolder(save, sizeof save);
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(save)) out.push_back(entry.path());
    return out;
  }

  // A 640 x 480 clip served as an episode's body; a minute of it takes a few seconds to convert.
  std::string longClipBytes(int durationMs = 60000) {
    cliptest::ClipSpec spec;
    spec.width = 640;
    spec.height = 480;
    spec.durationMs = durationMs;
    spec.fps = 30;
    EXPECT_TRUE(cliptest::makeClip(folder.path() / "long.mp4", spec));
    return readText(folder.path() / "long.mp4");
  }

  ScopedRoot root;
  TempFolder folder;
  ScopedProxyEnvironment environment;
  std::string feeds = (folder.path() / "RSS").string();
  FakeFeedSettings settings;
  FakeTray tray;
  FakeClock clock;
  std::mutex mutex;
  std::map<std::string, Answer> answers;
  std::map<std::string, int> served;
  std::atomic<bool> gate{false};  // Answer::Gated
  std::unique_ptr<LoopbackServer> server;
};

}  // namespace lp::test
