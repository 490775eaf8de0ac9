/*
 * Tests that EnclosureDownloads queues a channel's episodes, downloads each enclosure from a
 * loopback server into the channel folder, and ends every episode in a final state. The fixture
 * records both hook calls under a mutex: finished file paths handed over, and messages as id and
 * argument pairs. serveEnclosure picks the server's behaviour from the first path segment, so one
 * server gives good, lengthless, broken, slow, silent and missing answers. The tests also check
 * how files are named, which channels are claimed while queued, and what cancel, stop and a new
 * start of the main program leave behind after a transfer ends early.
 */
#include "feeds/enclosure_downloads.h"
#include "feeds/feed_names.h"
#include "panel_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace lp::feeds;
using lp::test::HttpConnection;
using lp::test::HttpRequest;
using lp::test::LoopbackServer;
using lp::test::waitFor;

namespace {

// Answers "/<kind>/<name>": ok (a body with its length), nolength, broken (closes mid-body),
// drip (slowly, until released), mute (closes without an answer), anything else 404.
void serveEnclosure(const HttpRequest& request, HttpConnection& c, const std::atomic<bool>& release) {
  // The kind is the text between the first and second slash, e.g. "/drip/s.mp4" gives "drip"; with
  // no second slash, find returns npos and the length reaches the end of the string.
  std::string kind = request.target.substr(1, request.target.find('/', 1) - 1);
  std::string body(lp::test::kBodySize, 'v');
  // Status line and headers without the blank line that ends them, so each branch finishes the
  // head itself.
  std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: video/mp4\r\n";
  if (kind == "ok") {
    c.send(LoopbackServer::response(200, body));
  } else if (kind == "nolength") {
    // No Content-Length, so the body's length is only known when the connection closes.
    c.send(head + "\r\n" + body);
  } else if (kind == "broken") {
    // The full length is promised but only 1000 bytes are sent before the handler returns.
    c.send(head + "Content-Length: " + std::to_string(lp::test::kBodySize) + "\r\n\r\n" + body.substr(0, 1000));
  } else if (kind == "drip") {
    lp::test::sendDrip(c, head, release);
  } else if (kind != "mute") {
    c.send(LoopbackServer::response(404, "not here"));
  }
}

// A port of 127.0.0.1 held bound but not listening: a connection to it is refused.
class RefusingPort {
 public:
  // The zeroed sin_port asks the kernel for any free port, which getsockname then reads back; the
  // socket never listens, so connections to it are refused.
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int fd_;
  // Stays 0 if bind or getsockname failed.
  int port_ = 0;
};

class EnclosureDownloadsTest : public lp::test::PanelStoreTest {
 protected:
  // Channels A and B, listed and read by the main program's store; their feeds are on the
  // server that has their enclosures (a feed elsewhere may not send us to this machine).
  void SetUp() override {
    makeChannel("A", server.url("/a.xml"));
    makeChannel("B", server.url("/b.xml"));
    writeIndex({{"/A/channel.xml", "none"}, {"/B/channel.xml", "none"}});
    store = std::make_unique<CRSSMamager>(FeedRole::MainProgram, settings);
    ASSERT_EQ(store->GetChannelCount(), 2);
    // Downloads are wired to the same store the tests inspect and to the recording hooks.
    downloads = std::make_unique<EnclosureDownloads>(*store, hooks());
  }
  void TearDown() override {
    release = true;
    downloads.reset();
  }

  EnclosureDownloads::Hooks hooks() {
    return {[this](const std::string& path) {
              std::lock_guard lock(mutex);
              handedOver.push_back(path);
            },
            [this](int id, const std::string& argument, const std::atomic<bool>&) {
              std::lock_guard lock(mutex);
              // The atomic flag passed to the message hook is ignored here.
              messages.emplace_back(id, argument);
            }};
  }

  ChannelPtr channel(int index) { return store->GetChannel(index); }
  // A new episode of the channel whose enclosure the server answers at path.
  ItemPtr addItem(int index, const std::string& title, const std::string& path) {
    return addItemAt(index, title, server.url(path));
  }
  ItemPtr addItemAt(int index, const std::string& title, const std::string& url) {
    auto item = std::make_shared<CRSSItemInfo>();
    item->itemTitle = title;
    item->itemUrl = url;
    // Owner and list entry are set the way the store holds episodes; the push happens under the
    // channel lock so a running worker never sees the list change under it.
    item->owner = channel(index);
    auto hold = store->channels().lock();
    channel(index)->items.push_back(item);
    return item;
  }
  void append(int index, const std::vector<ItemPtr>& items) { downloads->Append(channel(index), items); }
  bool idle() { return !downloads->IsRunning(); }
  // Files of a channel folder other than channel.xml.
  std::set<std::string> filesOf(const std::string& name) {
    std::set<std::string> out;
    for (auto& entry : fs::directory_iterator(feeds + "/" + name))
      if (entry.path().filename() != "channel.xml") out.insert(entry.path().filename().string());
    return out;
  }
  size_t handOverCount() {
    std::lock_guard lock(mutex);
    return handedOver.size();
  }

  std::atomic<bool> release{false};
  LoopbackServer server{[this](const HttpRequest& r, HttpConnection& c) { serveEnclosure(r, c, release); }};
  std::unique_ptr<CRSSMamager> store;
  std::unique_ptr<EnclosureDownloads> downloads;
  std::mutex mutex;
  std::vector<std::string> handedOver;
  std::vector<std::pair<int, std::string>> messages;
};

TEST_F(EnclosureDownloadsTest, EndsEachEpisodeInItsState) {
  struct Case {
    const char* name;
    std::string url;
    int state;
    bool file;
    bool message;
  };
  // The server is told (292 with the URL) when it sent no length or could not be reached.
  RefusingPort refusing;
  const Case cases[] = {
      {"200 with a length", server.url("/ok/a.mp4"), kItemDownloaded, true, false},
      {"no length", server.url("/nolength/a.mp4"), kItemFailed, false, true},
      {"closed mid-body", server.url("/broken/a.mp4"), kItemFailed, false, false},
      {"404", server.url("/missing/a.mp4"), kItemFailed, false, false},
      {"connection refused", refusing.url("/a.mp4"), kItemFailed, false, true},
      {"closed before an answer", server.url("/mute/a.mp4"), kItemFailed, false, true},
      {"not a web address", "ftp://127.0.0.1/a.mp4", kItemFailed, false, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    handedOver.clear();
    messages.clear();
    // Each case gets its own title, so its expected file name cannot clash with an earlier case.
    ItemPtr item = addItemAt(0, std::string("Episode ") + test.name, test.url);
    append(0, {item});
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(item->itemStatus, test.state);
    std::string expected = feeds + "/A/Episode " + test.name + ".mp4";
    EXPECT_EQ(item->itemVideoPath, test.file ? expected : "");
    EXPECT_EQ(fs::exists(expected), test.file);
    // Only a fully downloaded file is handed over.
    EXPECT_EQ(handedOver, test.file ? std::vector<std::string>{expected} : std::vector<std::string>{});
    EXPECT_EQ(messages.size(), test.message ? 1u : 0u);
    if (test.message) {
      EXPECT_EQ(messages[0], std::make_pair(292, item->itemUrl));
    }
    if (test.file) {
      EXPECT_EQ(fs::file_size(expected), static_cast<uintmax_t>(lp::test::kBodySize));
      // Removed so the check below sees only what a failed or finished transfer left behind.
      fs::remove(expected);
    }
    EXPECT_TRUE(filesOf("A").empty());
    EXPECT_EQ(claimOf("A"), "none");
  }
}

// A feed elsewhere that names an enclosure on this machine does not get it fetched.
TEST_F(EnclosureDownloadsTest, ARemoteFeedsEnclosureOnThisMachineIsRefused) {
  {
    auto hold = store->channels().lock();
    channel(1)->url = "http://feeds.example/b.xml";
  }
  ItemPtr item = addItem(1, "Inside", "/ok/inside.mp4");
  append(1, {item});
  ASSERT_TRUE(waitFor([&] { return idle(); }));
  EXPECT_EQ(item->itemStatus, kItemFailed);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(filesOf("B").empty());
  EXPECT_EQ(handOverCount(), 0u);
}

TEST_F(EnclosureDownloadsTest, EqualTitlesTakeNumberedNames) {
  // Three equal titles give Same.mp4, Same(1).mp4 and Same(2).mp4, in queue order.
  std::vector<ItemPtr> items = {addItem(0, "Same", "/ok/1.mp4"), addItem(0, "Same", "/ok/2.mp4"),
                                addItem(0, "Same", "/ok/3.mp4")};
  append(0, items);
  ASSERT_TRUE(waitFor([&] { return idle(); }));
  EXPECT_EQ(items[0]->itemVideoPath, feeds + "/A/Same.mp4");
  EXPECT_EQ(items[1]->itemVideoPath, feeds + "/A/Same(1).mp4");
  EXPECT_EQ(items[2]->itemVideoPath, feeds + "/A/Same(2).mp4");
  EXPECT_EQ(handOverCount(), 3u);
}

TEST_F(EnclosureDownloadsTest, NoVideoAndDownloadedEpisodes) {
  ItemPtr audio = addItem(0, "Audio", "/ok/a.mp3");
  ItemPtr done = addItem(0, "Done", "/ok/d.mp4");
  ItemPtr gone = addItem(0, "Gone", "/ok/g.mp4");
  done->itemStatus = kItemDownloaded;
  done->itemVideoPath = feeds + "/A/Done.mp4";
  lp::test::writeText(done->itemVideoPath, "video");
  gone->itemStatus = kItemDownloaded;
  gone->itemVideoPath = feeds + "/A/Gone.mp4";
  // No wait follows: Append settles these episodes at once. The .mp3 becomes kItemNotVideo, an
  // episode whose file exists is handed over again, and one whose file is missing keeps its state
  // and is not handed over, so nothing is queued.
  append(0, {audio, done, gone});
  EXPECT_EQ(audio->itemStatus, kItemNotVideo);
  EXPECT_EQ(gone->itemStatus, kItemDownloaded);
  EXPECT_EQ(handedOver, std::vector<std::string>{done->itemVideoPath});
  EXPECT_TRUE(idle());
  EXPECT_EQ(claimOf("A"), "none");
}

TEST_F(EnclosureDownloadsTest, CancelMidBodyLeavesNoFileAndWritesTheChannel) {
  ItemPtr item = addItem(0, "Slow", "/drip/s.mp4");
  append(0, {item});
  // Waiting for a nonzero percentage makes the cancel land mid-body.
  ASSERT_TRUE(waitFor([&] { return item->itemDownloadedPercent > 0; }));
  EXPECT_EQ(claimOf("A"), "lp");
  {
    auto hold = store->channels().lock();
    // Set under the channel lock, as the store's other edits are.
    item->itemProtect = 1;  // shows that channel.xml was written after the cancel
  }
  downloads->Cancel(channel(0), {item});
  ASSERT_TRUE(waitFor([&] { return idle(); }));
  // A cancelled episode returns to new, with no percentage, path or partial file.
  EXPECT_EQ(item->itemStatus, kItemNew);
  EXPECT_EQ(item->itemDownloadedPercent, 0);
  EXPECT_TRUE(item->itemVideoPath.empty());
  EXPECT_TRUE(filesOf("A").empty());
  EXPECT_NE(lp::test::readText(feeds + "/A/channel.xml").find("<itemProtect>1<"), std::string::npos);
  EXPECT_EQ(claimOf("A"), "none");
  EXPECT_TRUE(handedOver.empty());
}

TEST_F(EnclosureDownloadsTest, CancelledThenDeletedChannelIsNotWrittenAgain) {
  ItemPtr item = addItem(0, "Slow", "/drip/s.mp4");
  append(0, {item});
  ASSERT_TRUE(waitFor([&] { return item->itemDownloadedPercent > 0; }));
  downloads->Cancel(channel(0), {item});
  // The channel is deleted right after the cancel; the worker's later write of the channel must
  // not bring folder A back.
  store->DeleteChannel(0, true);
  ASSERT_TRUE(waitFor([&] { return idle(); }));
  EXPECT_FALSE(fs::exists(feeds + "/A"));
  EXPECT_EQ(item->itemStatus, kItemNew);
}

TEST_F(EnclosureDownloadsTest, ClaimsFollowTheQueuedChannels) {
  // A, A, then B while A drips: each channel is held while an episode of it is left.
  ItemPtr a1 = addItem(0, "A1", "/drip/a1.mp4");
  ItemPtr a2 = addItem(0, "A2", "/ok/a2.mp4");
  ItemPtr b1 = addItem(1, "B1", "/drip/b1.mp4");
  append(0, {a1});
  append(0, {a2});
  ASSERT_TRUE(waitFor([&] { return a1->itemDownloadedPercent > 0; }));
  // B is queued only after A's first transfer has begun, so both channels are claimed at once.
  append(1, {b1});
  EXPECT_EQ(claimOf("A"), "lp");
  EXPECT_EQ(claimOf("B"), "lp");
  // Releasing the drip lets a1 end, then a2, then b1.
  release = true;
  ASSERT_TRUE(waitFor([&] { return a2->itemStatus == kItemDownloaded; }));
  ASSERT_TRUE(waitFor([&] { return idle(); }));
  EXPECT_EQ(b1->itemStatus, kItemDownloaded);
  EXPECT_EQ(claimOf("A"), "none");
  EXPECT_EQ(claimOf("B"), "none");
  // a1, a2 and b1 are each handed over once.
  EXPECT_EQ(handOverCount(), 3u);
}

TEST_F(EnclosureDownloadsTest, ChannelGivenBackWhileTheNextChannelDownloads) {
  // A1, B1, A2: A2 joins A's run, so A is free while B1 is in transfer.
  ItemPtr a1 = addItem(0, "A1", "/ok/a1.mp4");
  ItemPtr b1 = addItem(1, "B1", "/drip/b1.mp4");
  ItemPtr a2 = addItem(0, "A2", "/ok/a2.mp4");
  append(0, {a1});
  append(1, {b1});
  append(0, {a2});
  ASSERT_TRUE(waitFor([&] { return b1->itemDownloadedPercent > 0; }));
  // a2 joined A's run, so it is already done while B1 transfers.
  EXPECT_EQ(a2->itemStatus, kItemDownloaded);
  EXPECT_TRUE(waitFor([&] { return claimOf("A") == "none"; }));
  EXPECT_EQ(claimOf("B"), "lp");
  release = true;
  ASSERT_TRUE(waitFor([&] { return idle(); }));
  EXPECT_EQ(claimOf("B"), "none");
}

TEST_F(EnclosureDownloadsTest, ChannelHeldByFeedTrayGetsNothingQueued) {
  CRSSMamager tray(FeedRole::FeedTray, settings);
  ASSERT_TRUE(tray.SetChannelUpdatingState(feeds, feeds + "/B/channel.xml", kStateClaimUpdata, false));
  ItemPtr item = addItem(1, "B1", "/ok/b1.mp4");
  append(1, {item});
  // The tray holds B, so Append leaves the episode new and queues nothing.
  EXPECT_EQ(item->itemStatus, kItemNew);
  EXPECT_TRUE(idle());
  EXPECT_EQ(store->downloadQueue().GetCount(), 0);
  EXPECT_EQ(claimOf("B"), "updata");
}

TEST_F(EnclosureDownloadsTest, AppendsRacingTheWorkersEndAllDownload) {
  std::vector<ItemPtr> items;
  for (int i = 0; i < 20; ++i) {
    // Twenty episodes alternate between A and B with sleeps of 0, 1 or 2 ms, so appends land at
    // varied moments against the worker.
    items.push_back(addItem(i % 2, "Race " + std::to_string(i), "/ok/" + std::to_string(i) + ".mp4"));
    append(i % 2, {items.back()});
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
  }
  ASSERT_TRUE(waitFor([&] { return idle(); }));
  for (const ItemPtr& item : items) EXPECT_EQ(item->itemStatus, kItemDownloaded) << item->itemTitle;
  EXPECT_EQ(claimOf("A"), "none");
  EXPECT_EQ(claimOf("B"), "none");
}

TEST_F(EnclosureDownloadsTest, EndingMidBodyJoinsAndGivesBackEverything) {
  ItemPtr a1 = addItem(0, "A1", "/drip/a1.mp4");
  ItemPtr b1 = addItem(1, "B1", "/ok/b1.mp4");
  append(0, {a1});
  append(1, {b1});
  ASSERT_TRUE(waitFor([&] { return a1->itemDownloadedPercent > 0; }));
  // Destruction while a1 drips and b1 waits: both return to new, no file is left, claims are freed
  // and the queue is emptied.
  downloads.reset();
  EXPECT_EQ(a1->itemStatus, kItemNew);
  EXPECT_EQ(b1->itemStatus, kItemNew);
  EXPECT_TRUE(filesOf("A").empty());
  EXPECT_EQ(claimOf("A"), "none");
  EXPECT_EQ(claimOf("B"), "none");
  EXPECT_EQ(store->downloadQueue().GetCount(), 0);
}

}  // namespace

// The feed window's process killed mid-transfer: its temporary file names the dead writer, so
// the next start of the main program removes it (and the downloader's part file beside it).
TEST_F(EnclosureDownloadsTest, AKilledDownloadsTemporaryGoesAtTheNextStart) {
  // Only names containing the temporary prefix, i.e. files a transfer left behind.
  auto leftovers = [&] {
    std::set<std::string> out;
    for (const std::string& name : filesOf("A"))
      if (name.find(kEnclosureTemporaryPrefix) != std::string::npos) out.insert(name);
    return out;
  };
  const std::string url = server.url("/drip/killed.mp4");
  // The child builds its own store and worker with no-op hooks, starts one download, then waits
  // until it is killed.
  int child = lp::test::forkChild([&] {
    CRSSMamager own(FeedRole::MainProgram, settings);
    EnclosureDownloads worker(own, {[](const std::string&) {}, [](int, const std::string&, const std::atomic<bool>&) {}});
    auto item = std::make_shared<CRSSItemInfo>();
    item->itemTitle = "killed";
    item->itemUrl = url;
    item->owner = own.GetChannel(0);
    {
      auto hold = own.channels().lock();
      own.GetChannel(0)->items.push_back(item);
    }
    worker.Append(own.GetChannel(0), {item});
    while (true) pause();
    return 0;
  });
  // Waits until the server got the request and a temporary file exists in A.
  ASSERT_TRUE(waitFor([&] { return wasRequested(server, "/drip/killed.mp4") && !leftovers().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a few blocks are written
  kill(child, SIGKILL);
  // The test expects waitChild to report a killed child as 128 plus the signal number.
  EXPECT_EQ(lp::test::waitChild(child), 128 + SIGKILL);
  const std::set<std::string> left = leftovers();
  ASSERT_FALSE(left.empty());
  for (const std::string& name : left)
    EXPECT_NE(name.find(kEnclosureTemporaryPrefix + std::to_string(child) + "-"), std::string::npos) << name;

  // Building a new main-program store is expected to remove temporaries whose writer is dead and
  // to free A's claim.
  CRSSMamager restarted(FeedRole::MainProgram, settings);
  EXPECT_TRUE(filesOf("A").empty());
  EXPECT_EQ(claimOf("A"), "none");
}
