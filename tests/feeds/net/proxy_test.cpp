// Proxy choice and proxy credentials of the feed downloader, with the loopback server
// playing the proxy and recording what it is sent.
#include "fake_feed_settings.h"
#include "feeds/rss_http_get.h"
#include "loopback_server.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using lp::feeds::CRSSHttpGet;
using lp::test::HttpConnection;
using lp::test::HttpRequest;
using lp::test::LoopbackServer;

namespace {

// Header line added to each 407 answer, ending in CRLF so that it joins the response's other
// header lines.
const std::string kChallenge = "Proxy-Authenticate: Basic realm=\"feeds\"\r\n";
// The Proxy-Authorization value a request must carry once the downloader answers a challenge with
// the fixture's user and password; authorisations() compares against it.
const std::string kAnswer = "Basic dXNlcjpzM2NyZXQ=";  // user:s3cret

// A proxy that demands credentials `demands` times, then serves the body.
LoopbackServer::Handler demandingProxy(int demands) {
  // Captures demands by value, so the handler outlives this call. It counts connections through
  // request.connection, not requests: the first `demands` connections get 407 and later ones get
  // the feed. With 0 every request is served; with 100 no test here gets past the challenge.
  return [demands](const HttpRequest& request, HttpConnection& c) {
    if (request.connection < demands)
      c.send(LoopbackServer::response(407, "", kChallenge));
    else
      c.send(LoopbackServer::response(200, "<rss version=\"2.0\"/>"));
  };
}

class ProxyTest : public testing::Test {
 protected:
  // Mode 1 sends every request to address:port, here the loopback proxy; these tests call this the
  // named proxy.
  void useProxy(const LoopbackServer& proxy) {
    settings.mode = 1;
    settings.address = "127.0.0.1";
    settings.port = proxy.port();
  }
  // One entry per recorded request, in order: its Proxy-Authorization value, or "-" when it has
  // none. So {"-", kAnswer} reads as a bare first request followed by a retry with credentials.
  std::vector<std::string> authorisations(const LoopbackServer& server) {
    std::vector<std::string> seen;
    for (const auto& request : server.requests())
      seen.push_back(request.has("proxy-authorization") ? request.header("proxy-authorization")
                                                        : "-");
    return seen;
  }

  lp::test::ScopedRoot root;
  lp::test::TempFolder folder;
  // Declared after folder because it reads folder's path, and members are initialised in
  // declaration order.
  std::string target = (folder.path() / "feed.xml").string();
  // holdOn 1 keeps the stored user and password; the third case below sets it to 0.
  lp::test::FakeFeedSettings settings = [] {
    lp::test::FakeFeedSettings s;
    s.holdOn = 1;
    s.user = "user";
    s.password = "s3cret";
    return s;
  }();
};

}  // namespace

TEST_F(ProxyTest, NamedProxyGetsTheStoredPairOnlyOnceAndOnlyWhenKept) {
  struct Case {
    const char* name;
    int demands;
    int holdOn;
    int result;
    std::vector<std::string> seen;
  };
  // One demand: connection 0 gets 407 and the retry carries kAnswer, giving result 0. A hundred
  // demands: the retry is refused as well and no third request follows, giving 2. holdOn 0: the
  // first 407 is left unanswered, so there is one request and 2.
  const Case cases[] = {
      {"one demand is answered", 1, 1, 0, {"-", kAnswer}},
      {"a second demand is not", 100, 1, 2, {"-", kAnswer}},
      {"nothing without kept credentials", 100, 0, 2, {"-"}},
  };
  lp::test::ScopedProxyEnvironment environment;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A target left by the previous case would make the exists check below meaningless.
    fs::remove(target);
    LoopbackServer proxy(demandingProxy(c.demands));
    useProxy(proxy);
    settings.holdOn = c.holdOn;
    CRSSHttpGet get(settings);
    EXPECT_EQ(get.Download("http://feeds.invalid/feed.xml", target), c.result);
    EXPECT_EQ(authorisations(proxy), c.seen);
    ASSERT_FALSE(proxy.requests().empty());
    // Through a proxy the request line holds the absolute URL, not just the path.
    EXPECT_EQ(proxy.requests()[0].target, "http://feeds.invalid/feed.xml");
    EXPECT_EQ(fs::exists(target), c.result == 0);
  }
}

TEST_F(ProxyTest, NeverAnswersAServersDemand) {
  lp::test::ScopedProxyEnvironment environment;
  LoopbackServer proxy([](const HttpRequest&, HttpConnection& c) {
    // An origin's 401 with WWW-Authenticate: the stored pair answers proxies only, so there is one
    // request with no credential header of either kind.
    c.send(LoopbackServer::response(401, "", "WWW-Authenticate: Basic realm=\"site\"\r\n"));
  });
  useProxy(proxy);
  CRSSHttpGet get(settings);
  EXPECT_EQ(get.Download("http://feeds.invalid/feed.xml", target), 2);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_FALSE(proxy.requests()[0].has("proxy-authorization"));
  EXPECT_FALSE(proxy.requests()[0].has("authorization"));
}

TEST_F(ProxyTest, DirectModeBypassesTheEnvironmentsProxy) {
  LoopbackServer proxy(demandingProxy(100));
  LoopbackServer origin([](const HttpRequest&, HttpConnection& c) {
    c.send(LoopbackServer::response(407, "", kChallenge));
  });
  // The environment points at the demanding proxy. Mode 2 must go to origin instead, and origin's
  // 407 then gets no answer.
  lp::test::ScopedProxyEnvironment environment(proxy.url(""));
  settings.mode = 2;
  CRSSHttpGet get(settings);
  EXPECT_EQ(get.Download(origin.url("/feed.xml"), target), 2);
  EXPECT_TRUE(proxy.requests().empty());
  EXPECT_EQ(authorisations(origin), (std::vector<std::string>{"-"}));
}

TEST_F(ProxyTest, SystemModeTakesTheEnvironmentsProxy) {
  LoopbackServer proxy(demandingProxy(1));
  lp::test::ScopedProxyEnvironment environment(proxy.url(""));
  // Both modes use the environment's proxy, which challenges only its first connection. Mode 0
  // makes requests 0 and 1 (bare, then kAnswer). Mode 7's request is the third and is served
  // without a challenge, so it sends no header.
  for (int mode : {0, 7}) {
    settings.mode = mode;
    CRSSHttpGet get(settings);
    EXPECT_EQ(get.Download("http://feeds.invalid/feed.xml", target), 0) << mode;
  }
  auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(authorisations(proxy)[1], kAnswer);
  // Any other mode than 0 and 1 keeps the credentials.
  EXPECT_EQ(authorisations(proxy)[2], "-");
}

TEST_F(ProxyTest, NamedProxyIgnoresTheBypassList) {
  LoopbackServer proxy(demandingProxy(0));
  lp::test::ScopedProxyEnvironment environment;
  // "*" would send every host direct if honoured; one request at the proxy shows that mode 1 does
  // not consult it.
  setenv("no_proxy", "*", 1);
  useProxy(proxy);
  CRSSHttpGet get(settings);
  EXPECT_EQ(get.Download("http://feeds.invalid/feed.xml", target), 0);
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST_F(ProxyTest, AnswersADemandOnConnectForHttps) {
  lp::test::ScopedProxyEnvironment environment;
  LoopbackServer proxy(demandingProxy(100));
  useProxy(proxy);
  CRSSHttpGet get(settings);
  // For https the proxy is asked with CONNECT. Each CONNECT gets 407, the second carries kAnswer,
  // and then the download gives up with 2.
  EXPECT_EQ(get.Download("https://feeds.invalid/feed.xml", target), 2);
  auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "CONNECT");
  EXPECT_EQ(requests[1].method, "CONNECT");
  EXPECT_EQ(authorisations(proxy), (std::vector<std::string>{"-", kAnswer}));
}
