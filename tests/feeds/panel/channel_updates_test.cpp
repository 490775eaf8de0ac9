/*
 * Tests that ChannelUpdates fetches each channel's feed from a loopback HTTP server, merges it
 * into the main program's store, reports the result through its callback and gives the channel's
 * claim back. The fixture builds channels A and B whose feeds the server answers from the `files`
 * map. Paths listed in `stalled` are held until `release` is set. Each test starts one or more
 * updates, waits until IsRunning turns false, then checks the posted indices, the item titles,
 * channel.xml on disk and the claim text from claimOf.
 */
#include "feeds/channel_updates.h"
#include "panel_fixture.h"

#include <chrono>
#include <future>
#include <thread>

namespace fs = std::filesystem;
using namespace lp::feeds;
using lp::test::FeedItem;
using lp::test::HttpConnection;
using lp::test::HttpRequest;
using lp::test::LoopbackServer;
using lp::test::waitFor;
using namespace std::chrono_literals;

namespace {

// ChannelUpdates receives this text, and the tests expect it in updateTime after any failed
// update.
const std::string kFailure = "Update failed";

// A feed in windows-1252, as many servers still send them.
std::string westernFeed(const std::string& pictureUrl) {
  std::string text = lp::test::rssDocument(
      "Caf\xe9", {{"Cr\xe8me br\xfbl\xe9", "http://v/creme.mp4"}}, "2.0", pictureUrl);
  // Only the first "UTF-8" is replaced; if the document had none, find would return npos and
  // std::string::replace would throw std::out_of_range.
  return text.replace(text.find("UTF-8"), 5, "windows-1252");
}

class ChannelUpdatesTest : public lp::test::PanelStoreTest {
 protected:
  void SetUp() override {
    makeChannel("A", server.url("/a.xml"));
    makeChannel("B", server.url("/b.xml"));
    writeIndex({{"/A/channel.xml", "none"}, {"/B/channel.xml", "none"}});
    // The store is built only after both channels and the index exist, so it loads exactly the two
    // channels the assertion checks.
    store = std::make_unique<CRSSMamager>(FeedRole::MainProgram, settings);
    ASSERT_EQ(store->GetChannelCount(), 2);
    for (int i = 0; i < 2; ++i) {
      auto channel = store->GetChannel(i);
      // The downloaded feed goes into the channel's own folder; the first test expects this
      // feed.xml to be gone once the merge ends.
      channel->rssFileName = channel->savedFolder + "/feed.xml";
    }
    updates = std::make_unique<ChannelUpdates>(
        *store,
        [this](int index) {
          // The callback may run away from the test thread, so posted is only touched under mutex,
          // as postedNow does.
          std::lock_guard lock(mutex);
          posted.push_back(index);
        },
        kFailure);
  }
  void TearDown() override {
    // Release comes first so stalled handlers answer and end before updates is destroyed and its
    // work is joined.
    release = true;
    updates.reset();
  }

  void put(const std::string& path, const std::string& body) {
    std::lock_guard lock(mutex);
    files[path] = body;
  }
  std::vector<int> postedNow() {
    std::lock_guard lock(mutex);
    return posted;
  }
  bool requested(const std::string& path) { return lp::test::wasRequested(server, path); }
  std::vector<std::string> titles(int index) {
    // The items are read under the store's channel lock so they cannot change during the copy.
    auto hold = store->channels().lock();
    std::vector<std::string> out;
    for (const auto& item : store->GetChannel(index)->items) out.push_back(item->itemTitle);
    return out;
  }

  std::mutex mutex;
  std::map<std::string, std::string> files;
  std::set<std::string> stalled;  // answered only after release
  std::atomic<bool> release{false};
  LoopbackServer server{[this](const HttpRequest& request, HttpConnection& c) {
    std::string body;
    bool stall;
    {
      // Body and stall flag are copied under the mutex; the wait below runs without it, so put and
      // other requests are not blocked meanwhile.
      std::lock_guard lock(mutex);
      auto it = files.find(request.target);
      if (it == files.end()) {
        c.send(LoopbackServer::response(404, "not here"));
        return;
      }
      body = it->second;
      stall = stalled.count(request.target) != 0;
    }
    while (stall && !release)
      if (!c.pause(20)) return;
    c.send(LoopbackServer::response(200, body));
  }};
  std::unique_ptr<CRSSMamager> store;
  std::unique_ptr<ChannelUpdates> updates;
  std::vector<int> posted;
};

TEST_F(ChannelUpdatesTest, SingleUpdateMergesTheFeedAndFetchesThePicture) {
  put("/a.xml", westernFeed(server.url("/logo.png")));
  put("/logo.png", "\x89PNG picture");
  updates->UpdateOne(0);
  ASSERT_TRUE(waitFor([&] { return !updates->IsRunning(); }));
  EXPECT_EQ(postedNow(), std::vector<int>{0});
  auto channel = store->GetChannel(0);
  // The new item comes ahead of the channel's existing "A one".
  EXPECT_EQ(titles(0), (std::vector<std::string>{"Cr\u00e8me br\u00fbl\u00e9", "A one"}));
  EXPECT_NE(channel->updateTime, kFailure);
  EXPECT_EQ(channel->image.imageName, feeds + "/A/channelImage.png");
  EXPECT_TRUE(fs::exists(channel->image.imageName));
  EXPECT_FALSE(fs::exists(feeds + "/A/feed.xml"));
  EXPECT_NE(lp::test::readText(feeds + "/A/channel.xml").find("Cr\u00e8me"), std::string::npos);
  // After a successful update the claim is back to "none".
  EXPECT_EQ(claimOf("A"), "none");
}

TEST_F(ChannelUpdatesTest, FailedUpdatesShowTheFailureText) {
  struct Case {
    const char* name;
    std::string body;  // "" for a 404
    bool written;
  };
  const Case cases[] = {
      {"404", "", true},
      {"Atom", "<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\"/>", false},
      {"RSS-0.91", lp::test::rssDocument("Old", {{"x", "http://v/x.mp4"}}, "0.91"), false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::string path = std::string("/") + test.name + ".xml";
    // An empty body leaves the path out of files, so the server answers 404.
    if (!test.body.empty()) put(path, test.body);
    auto channel = store->GetChannel(0);
    {
      auto hold = store->channels().lock();
      channel->url = server.url(path);
      // A non-failure time is written first, so any kFailure found in channel.xml afterwards comes
      // from this case.
      channel->updateTime = "2026/01/01\n 10:00:00";
      channel->WriteChannelXml(channel->userDefXmlName);
    }
    updates->UpdateOne(0);
    ASSERT_TRUE(waitFor([&] { return !updates->IsRunning(); }));
    EXPECT_EQ(channel->updateTime, kFailure);
    // The failure text is written to channel.xml only in the 404 case; for the Atom and RSS 0.91
    // bodies it stays in memory only.
    EXPECT_EQ(lp::test::readText(feeds + "/A/channel.xml").find(kFailure) != std::string::npos,
              test.written) << lp::test::readText(feeds + "/A/channel.xml");
    EXPECT_EQ(titles(0), std::vector<std::string>{"A one"});
    EXPECT_FALSE(fs::exists(feeds + "/A/feed.xml"));
    EXPECT_EQ(claimOf("A"), "none");
  }
}

TEST_F(ChannelUpdatesTest, ChannelHeldByFeedTrayStaysAsItWas) {
  put("/a.xml", westernFeed({}));
  CRSSMamager tray(FeedRole::FeedTray, settings);
  // The tray process claims A with kStateClaimUpdata, so the main program's update must leave A
  // alone: no request, no post, an unchanged file.
  ASSERT_TRUE(tray.SetChannelUpdatingState(feeds, feeds + "/A/channel.xml", kStateClaimUpdata, false));
  std::string before = lp::test::readText(feeds + "/A/channel.xml");
  updates->UpdateOne(0);
  ASSERT_TRUE(waitFor([&] { return !updates->IsRunning(); }));
  EXPECT_TRUE(postedNow().empty());
  EXPECT_FALSE(requested("/a.xml"));
  EXPECT_EQ(lp::test::readText(feeds + "/A/channel.xml"), before);
  EXPECT_EQ(claimOf("A"), "updata");
}

TEST_F(ChannelUpdatesTest, TwoQuickSingleUpdatesRefreshBoth) {
  std::vector<FeedItem> many;
  for (int i = 0; i < 2000; ++i) many.push_back({"Episode " + std::to_string(i), "http://v/" + std::to_string(i) + ".mp4"});
  put("/a.xml", westernFeed({}));
  put("/b.xml", lp::test::rssDocument("Big", many));
  updates->UpdateOne(0);
  // The second update is asked for while the first may still be running; both must be posted, in
  // order.
  updates->UpdateOne(1);
  ASSERT_TRUE(waitFor([&] { return !updates->IsRunning(); }));
  EXPECT_EQ(postedNow(), (std::vector<int>{0, 1}));
  EXPECT_EQ(titles(0).size(), 2u);
  // 2000 new episodes plus the existing one make 2001.
  EXPECT_EQ(titles(1).size(), 2001u);
}

TEST_F(ChannelUpdatesTest, UpdateAllKeepsTheListLockOffTheNetwork) {
  put("/a.xml", westernFeed({}));
  put("/b.xml", lp::test::rssDocument("B", {{"B two", "http://v/b2.mp4"}}));
  stalled.insert("/a.xml");
  updates->UpdateAll();
  ASSERT_TRUE(waitFor([&] { return requested("/a.xml"); }));
  // With /a.xml stalled, another thread must still get the channel lock within 2s, which shows the
  // lock is not held during the network wait.
  auto locked = std::async(std::launch::async, [&] { auto hold = store->channels().lock(); });
  EXPECT_EQ(locked.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(claimOf("A"), "lp");
  release = true;
  ASSERT_TRUE(waitFor([&] { return !updates->IsRunning(); }));
  // An update of all channels posts a single -1, not each index.
  EXPECT_EQ(postedNow(), std::vector<int>{-1});
  EXPECT_EQ(titles(0).size(), 2u);
  EXPECT_EQ(titles(1), (std::vector<std::string>{"B two", "B one"}));
  EXPECT_EQ(claimOf("A"), "none");
  EXPECT_EQ(claimOf("B"), "none");
}

// Both updates want A; whichever claims it stalls there, and the update of all, should it lose
// A, stalls on B: neither can end before the stop, whatever the order.
TEST_F(ChannelUpdatesTest, StopDuringAnUpdateLeavesTheChannelAndJoins) {
  put("/a.xml", westernFeed({}));
  put("/b.xml", lp::test::rssDocument("B", {{"B two", "http://v/b2.mp4"}}));
  stalled = {"/a.xml", "/b.xml"};
  const std::string beforeA = lp::test::readText(feeds + "/A/channel.xml");
  const std::string beforeB = lp::test::readText(feeds + "/B/channel.xml");
  updates->UpdateAll();
  updates->UpdateOne(0);
  ASSERT_TRUE(waitFor([&] { return requested("/a.xml"); }));
  // Release is still false, so destruction itself must end the stalled requests and join; nothing
  // is posted or written, and the claims return to "none".
  updates.reset();
  EXPECT_TRUE(postedNow().empty());
  EXPECT_EQ(lp::test::readText(feeds + "/A/channel.xml"), beforeA);
  EXPECT_EQ(lp::test::readText(feeds + "/B/channel.xml"), beforeB);
  EXPECT_EQ(titles(0), std::vector<std::string>{"A one"});
  EXPECT_EQ(claimOf("A"), "none");
  EXPECT_EQ(claimOf("B"), "none");
}

TEST_F(ChannelUpdatesTest, ADeletedChannelIsNotWritten) {
  put("/a.xml", westernFeed({}));
  stalled.insert("/a.xml");
  updates->UpdateOne(0);
  ASSERT_TRUE(waitFor([&] { return requested("/a.xml"); }));
  // The channel is deleted while its feed request is held; after release the update must not
  // recreate folder A.
  store->DeleteChannel(0, true);
  release = true;
  ASSERT_TRUE(waitFor([&] { return !updates->IsRunning(); }));
  EXPECT_FALSE(fs::exists(feeds + "/A"));
}

}  // namespace
