// The feed downloader against a scripted server on 127.0.0.1.
#include "fake_feed_settings.h"
#include "feeds/rss_http_get.h"
#include "loopback_server.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lp::feeds::CRSSHttpGet;
using lp::feeds::DownloadBounds;
using lp::test::HttpConnection;
using lp::test::HttpRequest;
using lp::test::LoopbackServer;

namespace {

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class DownloadTest : public testing::Test {
 protected:
  // Only the target (when the test made one) may be left in the folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(folder.path()))
      if (entry.path() != target) names.push_back(entry.path().filename().string());
    return names;
  }

  lp::test::ScopedRoot root;
  lp::test::TempFolder folder;
  lp::test::ScopedProxyEnvironment environment;
  lp::test::FakeFeedSettings settings;
  fs::path target = folder.path() / "feed.xml";
};

const std::string kBody = "<rss version=\"2.0\"><channel><title>t</title></channel></rss>";

struct Case {
  const char* name;
  std::function<void(const HttpRequest&, HttpConnection&)> script;
  int expected;
};

std::string redirectTo(const std::string& location) {
  return LoopbackServer::response(302, "", "Location: " + location + "\r\n");
}

}  // namespace

TEST_F(DownloadTest, ScriptedAnswersGiveTheirResults) {
  const std::vector<Case> cases = {
      {"length", [](auto&, auto& c) { c.send(LoopbackServer::response(200, kBody)); }, 0},
      {"no length, close ends the body",
       [](auto&, auto& c) { c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kBody); }, 0},
      {"chunked",
       [](auto&, auto& c) {
         c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
         for (size_t i = 0; i < kBody.size(); i += 7) {
           std::string piece = kBody.substr(i, 7);
           std::ostringstream chunk;
           chunk << std::hex << piece.size() << "\r\n" << piece << "\r\n";
           c.send(chunk.str());
         }
         c.send("0\r\n\r\n");
       },
       0},
      {"drip within the speed limit",
       [](auto&, auto& c) {
         c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody.size()) +
                "\r\nConnection: close\r\n\r\n");
         for (char ch : kBody.substr(0, 25)) {
           c.send(std::string(1, ch));
           c.pause(100);
         }
         c.send(kBody.substr(25));
       },
       0},
      {"shorter than announced",
       [](auto&, auto& c) {
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 500\r\nConnection: close\r\n\r\n" + kBody);
       },
       2},
      {"headers then silence",
       [](auto&, auto& c) {
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 500\r\nConnection: close\r\n\r\nabc");
         c.pause(20000);
       },
       2},
      {"not found", [](auto&, auto& c) { c.send(LoopbackServer::response(404, "missing")); }, 2},
      {"server error", [](auto&, auto& c) { c.send(LoopbackServer::response(500, "")); }, 2},
      {"redirect to file", [](auto&, auto& c) { c.send(redirectTo("file:///etc/hostname")); }, 2},
      {"redirect to ftp", [](auto&, auto& c) { c.send(redirectTo("ftp://127.0.0.1/x.xml")); }, 2},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    writeFile(target, "previous");
    LoopbackServer server(test.script);
    CRSSHttpGet get(settings, DownloadBounds{120s, 1, 2s});
    EXPECT_EQ(get.Download(server.url("/feed.xml"), target.string()), test.expected);
    EXPECT_EQ(readFile(target), test.expected == 0 ? kBody : "previous");
    EXPECT_TRUE(leftovers().empty());
  }
}

// Sends `perSecond` bytes a second for `seconds` seconds, announced up front.
void drip(HttpConnection& c, int perSecond, int seconds) {
  c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(perSecond * seconds) +
         "\r\nConnection: close\r\n\r\n");
  int piece = std::max(1, perSecond / 10);
  for (int sent = 0; sent < perSecond * seconds; sent += piece) {
    if (!c.send(std::string(piece, 'x')) || !c.pause(1000 * piece / perSecond)) return;
  }
}

TEST_F(DownloadTest, TimeAndRateBoundsEndSlowDownloads) {
  struct Bounded {
    const char* name;
    DownloadBounds bounds;
    int perSecond;
    int seconds;
    int expected;
  };
  const std::vector<Bounded> cases = {
      {"feed: a 2 B/s drip ends at the total bound", {2s, 1, 30s}, 2, 60, 2},
      {"enclosure: a 2 B/s drip ends at the rate bound", {0s, 1024, 2s}, 2, 60, 2},
      {"enclosure: no total bound for a steady transfer", {0s, 1024, 2s}, 4000, 4, 0},
      {"feed: the same transfer passes the total bound", {2s, 1, 30s}, 4000, 4, 2},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    writeFile(target, "previous");
    LoopbackServer server([&](auto&, HttpConnection& c) { drip(c, test.perSecond, test.seconds); });
    CRSSHttpGet get(settings, test.bounds);
    EXPECT_EQ(get.Download(server.url("/slow"), target.string()), test.expected);
    EXPECT_EQ(fs::file_size(target), test.expected == 0 ? 16000u : 8u);
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(DownloadTest, FollowsTenRedirectsButNotEleven) {
  for (int hops : {10, 11}) {
    fs::remove(target);
    LoopbackServer server([&](const HttpRequest& request, HttpConnection& c) {
      int step = std::stoi(request.target.substr(1));
      if (step < hops)
        c.send(redirectTo("/" + std::to_string(step + 1)));
      else
        c.send(LoopbackServer::response(200, kBody));
    });
    CRSSHttpGet get(settings);
    EXPECT_EQ(get.Download(server.url("/0"), target.string()), hops == 10 ? 0 : 2) << hops;
    EXPECT_EQ(fs::exists(target), hops == 10);
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(DownloadTest, RefusesBodiesOverTheBoundAnnouncedOrReceived) {
  const std::string body(1000, 'x');
  struct Bound {
    int64_t limit;
    bool announce;
    int expected;
  };
  for (Bound bound : {Bound{1000, true, 0}, Bound{999, true, 5}, Bound{1000, false, 0},
                      Bound{999, false, 5}}) {
    SCOPED_TRACE(std::to_string(bound.limit) + (bound.announce ? " announced" : " chunked"));
    fs::remove(target);
    LoopbackServer server([&](auto&, HttpConnection& c) {
      if (bound.announce) {
        c.send(LoopbackServer::response(200, body));
      } else {
        c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
        c.send("3e8\r\n" + body + "\r\n0\r\n\r\n");
      }
    });
    CRSSHttpGet get(settings);
    EXPECT_EQ(get.Download(server.url("/big"), target.string(), bound.limit), bound.expected);
    EXPECT_EQ(fs::exists(target), bound.expected == 0);
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(DownloadTest, AppliesTheDefaultBoundWithoutALimit) {
  LoopbackServer server([](auto&, HttpConnection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 17000000\r\nConnection: close\r\n\r\n");
  });
  CRSSHttpGet get(settings);
  EXPECT_EQ(get.Download(server.url("/huge"), target.string(), -1), 5);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(DownloadTest, CancelKeepsTheTargetAsItWas) {
  writeFile(target, "previous");
  LoopbackServer server([](auto&, HttpConnection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n");
    for (int i = 0; i < 200 && c.send("x"); ++i) c.pause(50);
  });
  CRSSHttpGet get(settings);
  std::thread canceller([&] {
    while (get.downloadedSize() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    get.Cancel();
  });
  EXPECT_EQ(get.Download(server.url("/slow"), target.string()), 4);
  canceller.join();
  EXPECT_EQ(readFile(target), "previous");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(DownloadTest, RejectsUrlsWithoutNetworkTraffic) {
  LoopbackServer server([](auto&, HttpConnection& c) { c.send(LoopbackServer::response(200, kBody)); });
  std::string base = server.url("/");
  std::string at2083 = base + std::string(2083 - base.size(), 'a');
  CRSSHttpGet get(settings);
  EXPECT_EQ(get.Download("ftp://127.0.0.1/feed.xml", target.string()), 1);
  EXPECT_EQ(get.Download("file:///etc/hostname", target.string()), 1);
  EXPECT_EQ(get.Download("not a url", target.string()), 1);
  EXPECT_EQ(get.Download(at2083 + "a", target.string()), 2);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(get.Download(at2083, target.string()), 0);
  EXPECT_EQ(CRSSHttpGet::ValidateUrl("HTTPS://example.org/feed"), 0);
}

TEST_F(DownloadTest, EmptyBodyGivesAnEmptyFile) {
  LoopbackServer server([](auto&, HttpConnection& c) { c.send(LoopbackServer::response(200, "")); });
  CRSSHttpGet get(settings);
  EXPECT_EQ(get.Download(server.url("/empty"), target.string()), 0);
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(DownloadTest, TargetInAMissingFolderGivesThree) {
  LoopbackServer server([](auto&, HttpConnection& c) { c.send(LoopbackServer::response(200, kBody)); });
  CRSSHttpGet get(settings);
  EXPECT_EQ(get.Download(server.url("/x"), (folder.path() / "missing" / "feed.xml").string()), 3);
}

TEST_F(DownloadTest, FullDiskGivesThreeAndRemovesTheTemporaryFile) {
  const std::string body(200000, 'y');
  LoopbackServer server([&](auto&, HttpConnection& c) { c.send(LoopbackServer::response(200, body)); });
  std::string url = server.url("/big");
  int pid = lp::test::forkChild([&] {
    // A file-size limit makes writes fail the way a full disk does.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{65536, 65536};
    setrlimit(RLIMIT_FSIZE, &limit);
    CRSSHttpGet get(settings);
    return get.Download(url, target.string());
  });
  EXPECT_EQ(lp::test::waitChild(pid), 3);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(leftovers().empty());
}
