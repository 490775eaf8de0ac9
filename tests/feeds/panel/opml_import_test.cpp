/*
 * Tests OPML import against a loopback server that answers each of three outlines with a
 * one-episode RSS feed. The import subscribes the listed feeds in order into the store on a worker
 * and reports a result code through its callback. The second test holds the answer for the second
 * feed so that Stop arrives mid-import.
 */
#include "feeds/opml_import.h"
#include "panel_fixture.h"

#include <chrono>
#include <future>

using namespace lp::feeds;
using lp::test::HttpConnection;
using lp::test::HttpRequest;
using lp::test::LoopbackServer;

namespace {

class OpmlImportTest : public lp::test::PanelStoreTest {
 protected:
  // An OPML file listing /one.xml, /two.xml and /three.xml.
  std::string opml() {
    std::string text = "<?xml version=\"1.0\"?><opml version=\"1.1\"><body>";
    for (const char* name : {"one", "two", "three"})
      text += std::string("<outline text=\"") + name + "\" xmlUrl=\"" + server.url("/" + std::string(name) + ".xml") + "\"/>";
    std::string path = folder.path().string() + "/list.opml";
    lp::test::writeText(path, text + "</body></opml>");
    return path;
  }
  bool requested(const std::string& path) { return lp::test::wasRequested(server, path); }

  std::atomic<bool> holdTwo{false};
  LoopbackServer server{[this](const HttpRequest& request, HttpConnection& c) {
    // A target such as "/two.xml" becomes "two": the leading slash and the four-character ".xml"
    // suffix are dropped.
    std::string name = request.target.substr(1, request.target.size() - 5);
    // While holdTwo is set, the answer for two waits in 20 ms steps and is abandoned if the server
    // stops.
    while (name == "two" && holdTwo)
      if (!c.pause(20)) return;
    c.send(LoopbackServer::response(200, lp::test::rssDocument(name, {{name + " 1", "http://v/" + name + ".mp4"}})));
  }};
};

TEST_F(OpmlImportTest, SubscribesEveryListedFeedOnTheWorker) {
  CRSSMamager store(FeedRole::MainProgram, settings);
  std::promise<int> result;
  OpmlImport import(store, [&](int value) { result.set_value(value); });
  ASSERT_TRUE(import.Start(opml()));
  auto done = result.get_future();
  // A bounded wait, so a hung worker fails the test instead of blocking it.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
  EXPECT_EQ(names(store), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(index().size(), 3u);
}

TEST_F(OpmlImportTest, StopEndsTheImportBeforeTheNextOutline) {
  CRSSMamager store(FeedRole::MainProgram, settings);
  bool called = false;
  OpmlImport import(store, [&](int) { called = true; });
  holdTwo = true;
  ASSERT_TRUE(import.Start(opml()));
  ASSERT_TRUE(lp::test::waitFor([&] { return requested("/two.xml"); }));
  // Stop runs on its own thread so the test can release feed two while Stop is waiting; feed two
  // is still subscribed, three is never requested and the callback never fires.
  auto stopped = std::async(std::launch::async, [&] { import.Stop(); });
  ASSERT_TRUE(lp::test::waitFor([&] { return import.IsStopping(); }));
  holdTwo = false;
  stopped.get();
  EXPECT_FALSE(import.IsRunning());
  EXPECT_FALSE(called);
  EXPECT_FALSE(requested("/three.xml"));
  EXPECT_EQ(names(store), (std::vector<std::string>{"one", "two"}));
  // An import that was stopped refuses to start again.
  EXPECT_FALSE(import.Start(opml()));
}

}  // namespace
