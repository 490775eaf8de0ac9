// The feed downloader against a scripted server on 127.0.0.1.
#include "fake_feed_settings.h"
#include "feeds/rss_http_get.h"
#include "feeds/testing.h"
#include "loopback_server.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/resource.h>
#include <zlib.h>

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

// Binary, so noise and compressed bodies compare byte for byte.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Truncates, then writes. Tests seed the target with "previous" (8 bytes) to see whether a failed
// download left it alone.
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
  // Must follow folder, which it is built from.
  fs::path target = folder.path() / "feed.xml";
};

const std::string kBody = "<rss version=\"2.0\"><channel><title>t</title></channel></rss>";

// script answers every request the server accepts; expected is Download's result code.
struct Case {
  const char* name;
  std::function<void(const HttpRequest&, HttpConnection&)> script;
  int expected;
};

// A 302 with an empty body whose Location is passed through unchanged, whether relative or
// absolute.
std::string redirectTo(const std::string& location) {
  return LoopbackServer::response(302, "", "Location: " + location + "\r\n");
}

}  // namespace

TEST_F(DownloadTest, ScriptedAnswersGiveTheirResults) {
  // The bounds below allow 120 s in all and end a transfer that stays under 1 byte a second for 2
  // s. Every failure here gives 2: short bodies, unrequested 206, 4xx and 5xx, and redirects to
  // schemes other than http(s), which the URL check rejects with 1 only when given directly.
  const std::vector<Case> cases = {
      {"length", [](auto&, auto& c) { c.send(LoopbackServer::response(200, kBody)); }, 0},
      {"no length, close ends the body",
       [](auto&, auto& c) { c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kBody); }, 0},
      {"chunked",
       [](auto&, auto& c) {
         c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
         // Seven-byte pieces, each prefixed by its size in hex and CRLF; the last may be shorter,
         // and the zero-size chunk ends the body.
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
         // 25 single bytes 100 ms apart is about 10 bytes a second for 2.5 s, above the 1
         // byte-a-second bound, so the transfer completes.
         for (char ch : kBody.substr(0, 25)) {
           c.send(std::string(1, ch));
           c.pause(100);
         }
         c.send(kBody.substr(25));
       },
       0},
      {"shorter than announced",
       [](auto&, auto& c) {
         // Announces 500 bytes but closes after kBody, so the body ends short and the result is 2.
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 500\r\nConnection: close\r\n\r\n" + kBody);
       },
       2},
      {"headers then silence",
       [](auto&, auto& c) {
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 500\r\nConnection: close\r\n\r\nabc");
         // Three bytes, then silence: the rate stays under the bound, and the 2 s window ends the
         // download long before the 20 s pause does.
         c.pause(20000);
       },
       2},
      {"partial content to a plain request",
       [](auto&, auto& c) {
         // A 206 to a request that asked for no range is refused.
         c.send(LoopbackServer::response(206, kBody, "Content-Range: bytes 0-10/5000\r\n"));
       },
       2},
      {"empty partial content",
       [](auto&, auto& c) { c.send(LoopbackServer::response(206, "")); }, 2},
      {"not found", [](auto&, auto& c) { c.send(LoopbackServer::response(404, "missing")); }, 2},
      {"server error", [](auto&, auto& c) { c.send(LoopbackServer::response(500, "")); }, 2},
      {"redirect to file", [](auto&, auto& c) { c.send(redirectTo("file:///etc/hostname")); }, 2},
      {"redirect to ftp", [](auto&, auto& c) { c.send(redirectTo("ftp://127.0.0.1/x.xml")); }, 2},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Reset before every case, so the check after a failure tests this case's download only.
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
  // Returns as soon as send or pause fails, that is, once the downloader has closed the
  // connection.
  c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(perSecond * seconds) +
         "\r\nConnection: close\r\n\r\n");
  // A tenth of a second's worth per piece. At 2 B/s: piece 1, pause 1000*1/2 = 500 ms, 120 pieces
  // for 60 s. At 4000 B/s: piece 400, pause 100 ms, 40 pieces.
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
  // Read as {total time, bytes a second, time below that rate}, with 0s meaning no total. Case 1:
  // 2 B/s is above 1 B/s, so only the 2 s total ends it. Case 2: 2 B/s under 1024 for 2 s. Case 3:
  // 4000 B/s stays above 1024 for the whole 4 s. Case 4: the same 4 s exceeds the 2 s total.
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
    // 16000 is 4000 B/s times 4 s; 8 is the length of "previous", left untouched.
    EXPECT_EQ(fs::file_size(target), test.expected == 0 ? 16000u : 8u);
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(DownloadTest, FollowsTenRedirectsButNotEleven) {
  for (int hops : {10, 11}) {
    fs::remove(target);
    LoopbackServer server([&](const HttpRequest& request, HttpConnection& c) {
      // /0 redirects to /1 and so on up to /hops, which serves the feed. hops 10 is ten redirects
      // and succeeds; 11 is one too many and gives 2.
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
  // A limit equal to the 1000-byte body passes; 999 gives 5, both when Content-Length announces
  // the size and when the bytes only arrive.
  for (Bound bound : {Bound{1000, true, 0}, Bound{999, true, 5}, Bound{1000, false, 0},
                      Bound{999, false, 5}}) {
    SCOPED_TRACE(std::to_string(bound.limit) + (bound.announce ? " announced" : " chunked"));
    fs::remove(target);
    LoopbackServer server([&](auto&, HttpConnection& c) {
      if (bound.announce) {
        c.send(LoopbackServer::response(200, body));
      } else {
        c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
        // 3e8 is 1000 in hex: the whole body as one chunk, so its size is known only as it is
        // received.
        c.send("3e8\r\n" + body + "\r\n0\r\n\r\n");
      }
    });
    CRSSHttpGet get(settings);
    EXPECT_EQ(get.Download(server.url("/big"), target.string(), bound.limit), bound.expected);
    EXPECT_EQ(fs::exists(target), bound.expected == 0);
    EXPECT_TRUE(leftovers().empty());
  }
}

// Without a limit a download is a feed file's: one at the bound arrives, a larger one is
// refused and named with its size (as announced) or its bound (as received).
TEST_F(DownloadTest, AppliesTheFeedFileBoundWithoutALimit) {
  const int64_t bound = lp::feeds::kMaxFeedFileBytes;
  struct Case {
    int64_t bytes;
    bool announce;
    int expected;
    std::string told;
  };
  // At the bound, the file arrives and nothing is printed. One byte over, announced: refused up
  // front and named with its size. One byte over, chunked: stopped on receipt and named with the
  // bound.
  for (const Case& c : {Case{bound, true, 0, ""}, Case{bound + 1, true, 5, std::to_string(bound + 1) + " bytes, more"},
                        Case{bound + 1, false, 5, "stopped: more than its bound of " + std::to_string(bound)}}) {
    SCOPED_TRACE(std::to_string(c.bytes) + (c.announce ? " announced" : " chunked"));
    fs::remove(target);
    LoopbackServer server([&](auto&, HttpConnection& connection) {
      const std::string body(static_cast<size_t>(c.bytes), 'x');
      if (c.announce) {
        connection.send(LoopbackServer::response(200, body));
      } else {
        char size[32];
        // Chunk size in hex, taken from the body's actual length.
        std::snprintf(size, sizeof size, "%zx", body.size());
        connection.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
        connection.send(size + ("\r\n" + body + "\r\n0\r\n\r\n"));
      }
    });
    CRSSHttpGet get(settings);
    // The refusal message goes to stderr; capturing it lets the lines below search it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(get.Download(server.url("/huge"), target.string(), -1), c.expected);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fs::exists(target), c.expected == 0);
    if (c.expected == 0) {
      EXPECT_EQ(fs::file_size(target), static_cast<uintmax_t>(c.bytes));
      EXPECT_EQ(told, "");
    } else {
      EXPECT_NE(told.find("download of " + server.url("/huge")), std::string::npos) << told;
      EXPECT_NE(told.find(c.told), std::string::npos) << told;
    }
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(DownloadTest, CancelKeepsTheTargetAsItWas) {
  writeFile(target, "previous");
  LoopbackServer server([](auto&, HttpConnection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n");
    // One byte every 50 ms, at most 200 of the 100000 announced; the loop ends early once send
    // fails after the client closes.
    for (int i = 0; i < 200 && c.send("x"); ++i) c.pause(50);
  });
  CRSSHttpGet get(settings);
  // Waits for the first received byte, so that Cancel arrives mid-transfer and not before the
  // request.
  std::thread canceller([&] {
    while (get.downloadedSize() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    get.Cancel();
  });
  // 4 is the cancelled result; the target and the temporary file checks follow.
  EXPECT_EQ(get.Download(server.url("/slow"), target.string()), 4);
  canceller.join();
  EXPECT_EQ(readFile(target), "previous");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(DownloadTest, RejectsUrlsWithoutNetworkTraffic) {
  LoopbackServer server([](auto&, HttpConnection& c) { c.send(LoopbackServer::response(200, kBody)); });
  std::string base = server.url("/");
  // base plus padding is exactly 2083 characters long.
  std::string at2083 = base + std::string(2083 - base.size(), 'a');
  CRSSHttpGet get(settings);
  EXPECT_EQ(get.Download("ftp://127.0.0.1/feed.xml", target.string()), 1);
  EXPECT_EQ(get.Download("file:///etc/hostname", target.string()), 1);
  EXPECT_EQ(get.Download("not a url", target.string()), 1);
  // 2084 characters gives 2, unlike the malformed URLs' 1, yet still sends nothing, as the empty
  // request list shows.
  EXPECT_EQ(get.Download(at2083 + "a", target.string()), 2);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(get.Download(at2083, target.string()), 0);
  // The scheme matches whatever its case.
  EXPECT_EQ(CRSSHttpGet::ValidateUrl("HTTPS://example.org/feed"), 0);
}

TEST_F(DownloadTest, EmptyBodyGivesAnEmptyFile) {
  LoopbackServer server([](auto&, HttpConnection& c) { c.send(LoopbackServer::response(200, "")); });
  CRSSHttpGet get(settings);
  // A zero-length 200 counts as success and replaces the target with an empty file.
  EXPECT_EQ(get.Download(server.url("/empty"), target.string()), 0);
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(DownloadTest, TargetInAMissingFolderGivesThree) {
  LoopbackServer server([](auto&, HttpConnection& c) { c.send(LoopbackServer::response(200, kBody)); });
  CRSSHttpGet get(settings);
  // 3 is the result for a target that cannot be written.
  EXPECT_EQ(get.Download(server.url("/x"), (folder.path() / "missing" / "feed.xml").string()), 3);
}

TEST_F(DownloadTest, FullDiskGivesThreeAndRemovesTheTemporaryFile) {
  const std::string body(200000, 'y');
  LoopbackServer server([&](auto&, HttpConnection& c) { c.send(LoopbackServer::response(200, body)); });
  std::string url = server.url("/big");
  // Forked so that the file-size limit and the ignored signal apply only to the child; its exit
  // code carries Download's result.
  int pid = lp::test::forkChild([&] {
    // A file-size limit makes writes fail the way a full disk does.
    signal(SIGXFSZ, SIG_IGN);
    // A 65536-byte soft and hard limit, well under the 200000-byte body. With SIGXFSZ ignored, a
    // write past it fails with an error instead of ending the process.
    rlimit limit{65536, 65536};
    setrlimit(RLIMIT_FSIZE, &limit);
    CRSSHttpGet get(settings);
    return get.Download(url, target.string());
  });
  EXPECT_EQ(lp::test::waitChild(pid), 3);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(leftovers().empty());
}

namespace {

// body compressed as gzip (windowBits 31) or as HTTP's "deflate", a zlib stream (15).
std::string compressed(const std::string& body, int windowBits) {
  // Zero-initialised, so zalloc, zfree and opaque are null and zlib uses its default allocator.
  z_stream z{};
  // In zlib, windowBits 15 plus 16 (31) adds a gzip wrapper, while plain 15 gives a zlib stream; 9
  // is the memLevel.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
  // deflateBound is large enough that the single deflate call with Z_FINISH below can finish the
  // whole stream.
  std::string out(deflateBound(&z, body.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // Trims the unused tail to the bytes actually produced.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Bytes that do not compress, so their gzip form is longer than they are.
std::string noise(size_t size) {
  std::string bytes(size, '\0');
  // Fixed seed, so every run sends the same bytes and their compressed sizes do not change.
  uint32_t x = 2463534242u;
  for (char& ch : bytes) {
    // Three shift-and-xor steps per byte; only the low 8 bits of x are kept.
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    ch = static_cast<char>(x);
  }
  return bytes;
}

}  // namespace

TEST_F(DownloadTest, DecodesCompressedAnswersAndBoundsTheDecodedSize) {
  struct Coded {
    const char* name;
    std::string body;
    const char* coding;
    int windowBits;
    int64_t limit;
    int expected;
  };
  // Decoding happens before the bound is applied. 1000 noise bytes expand on the wire but decode
  // to exactly 1000 and pass; 1001 gives 5. 20 MiB of zeros compresses to little, and the expected
  // 5 requires the default feed bound under -1 to be smaller than 20 MiB.
  const std::vector<Coded> cases = {
      {"gzip", kBody, "gzip", 31, -1, 0},
      {"deflate", kBody, "deflate", 15, -1, 0},
      {"gzip longer than the bound, decoded within it", noise(1000), "gzip", 31, 1000, 0},
      {"decoded one byte over the bound", noise(1001), "gzip", 31, 1000, 5},
      {"small bomb under the default bound", std::string(20 << 20, '\0'), "gzip", 31, -1, 5},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    writeFile(target, "previous");
    std::string wire = compressed(test.body, test.windowBits);
    LoopbackServer server([&](auto&, HttpConnection& c) {
      c.send(LoopbackServer::response(200, wire, "Content-Encoding: " + std::string(test.coding) +
                                                     "\r\n"));
    });
    CRSSHttpGet get(settings);
    EXPECT_EQ(get.Download(server.url("/feed.xml"), target.string(), test.limit), test.expected);
    // Compared with == inside EXPECT_TRUE, so a failure prints no body, and these reach 20 MiB.
    EXPECT_TRUE(readFile(target) == (test.expected == 0 ? test.body : "previous"));
    EXPECT_TRUE(leftovers().empty());
    // The request must offer gzip, or a server would have no reason to send compressed answers.
    EXPECT_NE(server.requests().at(0).header("accept-encoding").find("gzip"), std::string::npos);
  }
}

TEST_F(DownloadTest, RefusesRedirectsIntoThisMachineFromElsewhere) {
  struct Hop {
    const char* name;
    std::string from;
    std::string to;  // {port} stands for the server's port
    int expected;
  };
  // Starting elsewhere, any redirect whose host is this machine is refused after one request, in
  // every written form tested. Staying elsewhere, or starting on loopback, is followed, giving two
  // requests.
  const std::vector<Hop> cases = {
      {"elsewhere to 127.0.0.1", "http://feeds.example/a", "http://127.0.0.1:{port}/b", 2},
      {"elsewhere to 127.8.9.10", "http://feeds.example/a", "http://127.8.9.10/b", 2},
      {"elsewhere to localhost", "http://feeds.example/a", "http://LocalHost:{port}/b", 2},
      {"elsewhere to ::1", "http://feeds.example/a", "http://[::1]:{port}/b", 2},
      {"elsewhere to a mapped 127.0.0.1", "http://feeds.example/a", "http://[::ffff:7f00:1]/b", 2},
      {"elsewhere to 0.0.0.0", "http://feeds.example/a", "http://0.0.0.0:{port}/b", 2},
      {"elsewhere to a number for 127.0.0.1", "http://feeds.example/a", "http://2130706433/b", 2},
      {"elsewhere to elsewhere", "http://feeds.example/a", "http://other.example/b", 0},
      {"elsewhere, same host", "http://feeds.example/a", "/b", 0},
      {"loopback to loopback", "http://127.0.0.1:{port}/a", "http://localhost:{port}/b", 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    writeFile(target, "previous");
    // Plays the proxy for the other hosts and the origin server for loopback ones.
    std::atomic<int> port = 0;
    // Replaces the first {port} (six characters) with the server's port. port is atomic because it
    // is stored after the server starts and read inside the handler.
    auto withPort = [&](std::string text) {
      if (auto at = text.find("{port}"); at != std::string::npos)
        text.replace(at, 6, std::to_string(port.load()));
      return text;
    };
    // With mode 1 every request, remote or loopback, reaches this one server: /a gets the redirect
    // and anything else gets the feed.
    LoopbackServer server([&](const HttpRequest& request, HttpConnection& c) {
      if (request.target.ends_with("/a"))
        c.send(redirectTo(withPort(test.to)));
      else
        c.send(LoopbackServer::response(200, kBody));
    });
    port = server.port();
    settings.mode = 1;
    settings.address = "127.0.0.1";
    settings.port = server.port();
    CRSSHttpGet get(settings);
    EXPECT_EQ(get.Download(withPort(test.from), target.string()), test.expected);
    EXPECT_EQ(readFile(target), test.expected == 0 ? kBody : "previous");
    // A refused redirect is never requested, so the server sees only /a.
    EXPECT_EQ(server.requests().size(), test.expected == 0 ? 2u : 1u);
    EXPECT_TRUE(leftovers().empty());
  }
}

namespace {

// An IPv4 address of one of this machine's interfaces other than loopback; "" when none.
std::string interfaceAddress() {
  // Returns the first IPv4 address of an up interface that is not loopback; the loop condition
  // stops there.
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string found;
  for (const ifaddrs* at = list; at && found.empty(); at = at->ifa_next) {
    if (!at->ifa_addr || at->ifa_addr->sa_family != AF_INET || !(at->ifa_flags & IFF_UP) ||
        (at->ifa_flags & IFF_LOOPBACK))
      continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr, text, sizeof text);
    found = text;
  }
  freeifaddrs(list);
  return found;
}

}  // namespace

// A service on this machine's own interface address is as much this machine as loopback: a
// redirect from elsewhere to it, and an enclosure a remote feed names there, are refused; a
// download that starts there still works.
TEST_F(DownloadTest, ThisMachinesInterfaceAddressesCountAsThisMachine) {
  const std::string address = interfaceAddress();
  // Skipped, not failed, when the machine has no such address.
  if (address.empty()) GTEST_SKIP() << "this machine has no IPv4 interface address besides loopback";
  // Listens on the interface address instead of 127.0.0.1.
  LoopbackServer local([](auto&, HttpConnection& c) { c.send(LoopbackServer::response(200, kBody)); },
                       address);
  const std::string inside = local.url("/b");
  // Plays the proxy for feeds.example, which redirects to the interface address.
  LoopbackServer proxy([&](auto&, HttpConnection& c) { c.send(redirectTo(inside)); });
  settings.mode = 1;
  settings.address = "127.0.0.1";
  settings.port = proxy.port();
  writeFile(target, "previous");
  CRSSHttpGet viaElsewhere(settings);
  EXPECT_EQ(viaElsewhere.Download("http://feeds.example/a", target.string()), 2);
  EXPECT_EQ(readFile(target), "previous");
  EXPECT_EQ(proxy.requests().size(), 1u);

  settings.mode = 2;
  CRSSHttpGet direct(settings);
  // The fourth argument is the URL of the feed that names this enclosure. A remote feed naming
  // this machine is refused before any connection, so local stays empty.
  EXPECT_EQ(direct.Download(inside, target.string(), -1, "http://feeds.example/feed.xml"), 2);
  EXPECT_EQ(readFile(target), "previous");
  EXPECT_TRUE(local.requests().empty());
  // With no feed URL, the user's own URL on this machine is fetched.
  EXPECT_EQ(direct.Download(inside, target.string()), 0);
  EXPECT_EQ(readFile(target), kBody);
  // A feed that is itself on this machine may name an enclosure here; local now has two requests.
  EXPECT_EQ(direct.Download(inside, target.string(), -1, local.url("/feed.xml")), 0);
  EXPECT_EQ(local.requests().size(), 2u);
  EXPECT_TRUE(leftovers().empty());
}

// Without a proxy the address connected decides, not the URL's text: a name that resolves to this
// machine (any public name may) is this machine when a remote feed names it; a download whose own
// URL names this machine, or whose feed lies here too, still works.
TEST_F(DownloadTest, NamesThatResolveToThisMachineCountAsThisMachine) {
  LoopbackServer server([](auto&, HttpConnection& c) { c.send(LoopbackServer::response(200, kBody)); });
  const std::string port = std::to_string(server.port());
  lp::feeds::testing::setResolveEntries({"inside.example:" + port + ":127.0.0.1"});
  const std::string named = "http://inside.example:" + port + "/b";
  const std::string loopback = server.url("/b");
  struct {
    const char* name;
    int mode;  // 2 direct, 0 the environment's (none here)
    std::string url;
    std::string feed;
    int expected;
  } cases[] = {
      {"a remote feed's enclosure, direct", 2, named, "http://feeds.example/feed.xml", 2},
      {"a remote feed's enclosure, no proxy in the environment", 0, named, "http://feeds.example/feed.xml", 2},
      {"the user's own URL", 2, named, "", 0},
      {"a feed on this machine", 2, named, server.url("/feed.xml"), 0},
      {"a loopback URL of its own", 2, loopback, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(target, "previous");
    const size_t before = server.requests().size();
    settings.mode = c.mode;
    CRSSHttpGet get(settings);
    EXPECT_EQ(get.Download(c.url, target.string(), -1, c.feed), c.expected);
    EXPECT_EQ(readFile(target), c.expected == 0 ? kBody : "previous");
    // The request count shows that refused cases never connected at all.
    EXPECT_EQ(server.requests().size() - before, c.expected == 0 ? 1u : 0u);
    EXPECT_TRUE(leftovers().empty());
  }
  // Clears the entry so later tests resolve normally. Only EXPECTs come before it, so it runs even
  // when a case fails.
  lp::feeds::testing::setResolveEntries({});
}
