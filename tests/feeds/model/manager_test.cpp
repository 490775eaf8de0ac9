/*
 * Tests the feed manager CRSSMamager against a loopback FeedServer and a temporary store set up by
 * StoreTest. Subscribing downloads a feed, makes a channel folder named from the feed's title,
 * stores channel.xml and the picture there, and adds a row to the index. Refusals report a message
 * id and an argument through a RecordingSink. Other tests cover deleting only direct channel
 * folders, writes racing with deletes, lookups, size-limited picture and feed downloads, and the
 * replacement of ill-formed UTF-8.
 */
#include "feed_server.h"
#include "feeds/feed_names.h"
#include "feeds/rss_http_get.h"
#include "store_fixture.h"

#include <QFile>
#include <QXmlStreamReader>

#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace lp::feeds;
using lp::test::FeedItem;
using lp::test::StoreTest;

namespace {

// Keeps each message in arrival order so that tests can compare the whole sequence at once.
struct RecordingSink : FeedMessageSink {
  std::vector<std::pair<int, std::string>> shown;
  void ShowFeedMessage(int id, const std::string& argument) override {
    shown.emplace_back(id, argument);
  }
};

class ManagerTest : public StoreTest {
 protected:
  // Every file in the feed folder that is not a channel folder or the index.
  std::set<std::string> looseFiles() {
    std::set<std::string> out;
    for (auto& entry : fs::directory_iterator(feeds))
      if (!entry.is_directory() && entry.path().filename() != kChannelInfoFileName &&
          entry.path().filename() != kChannelInfoCopyFileName)
        out.insert(entry.path().filename().string());
    return out;
  }
  std::set<std::string> filesIn(const std::string& dir) {
    std::set<std::string> out;
    for (auto& entry : fs::directory_iterator(dir)) out.insert(entry.path().filename().string());
    return out;
  }

  lp::test::FeedServer server;
  RecordingSink sink;
};

const std::string kPng = "\x89PNG\r\n\x1a\nfake";

}  // namespace

TEST_F(ManagerTest, SubscribesAUrlIntoItsOwnFolder) {
  // The picture URL points at the same server, so subscribing also fetches it, and the upper-case
  // .PNG becomes channelImage.png.
  server.put("/news.xml", lp::test::rssDocument("News", {{"One", "http://v/one.mp4"}}, "2.0",
                                                server.url("/logo.PNG")));
  server.put("/logo.PNG", kPng);
  CRSSMamager manager(FeedRole::MainProgram, settings);
  manager.SetMessageSink(&sink);
  // Surrounding spaces and the CRLF are trimmed before use, as the stored url shows.
  EXPECT_EQ(manager.SubscribeUrl(" " + server.url("/news.xml") + "\r\n"), 0);
  ASSERT_EQ(manager.GetChannelCount(), 1);
  auto channel = manager.GetChannel(0);
  EXPECT_EQ(channel->url, server.url("/news.xml"));
  EXPECT_EQ(channel->savedFolder, feeds + "/News");
  EXPECT_EQ(channel->userDefXmlName, feeds + "/News/channel.xml");
  EXPECT_EQ(channel->rssFileName, feeds + "/News/news.xml");
  EXPECT_EQ(channel->image.imageName, feeds + "/News/channelImage.png");
  EXPECT_EQ(lp::test::readText(channel->image.imageName), kPng);
  EXPECT_EQ(channel->items.size(), 1u);
  EXPECT_EQ(channel->items[0]->owner.lock(), channel);
  EXPECT_TRUE(looseFiles().empty());
  EXPECT_EQ(filesIn(feeds + "/News"), (std::set<std::string>{"channel.xml", "channelImage.png"}));
  // The index row holds the channel.xml path relative to the feed folder.
  EXPECT_EQ(index(), (std::vector<std::pair<std::string, std::string>>{{"/News/channel.xml", "none"}}));
  EXPECT_TRUE(sink.shown.empty());

  // A second manager built on the same settings reloads the channel from the index and its stored
  // file.
  CRSSMamager again(FeedRole::MainProgram, settings);
  ASSERT_EQ(again.GetChannelCount(), 1);
  EXPECT_EQ(again.GetChannel(0)->image.imageName, feeds + "/News/channelImage.png");
}

TEST_F(ManagerTest, StoreNamesInUrlsNeverNameStoreFiles) {
  // Both the feed and picture URLs end in channel.xml, so the feed file falls back to
  // userDefRSSName.xml and the picture to channelImage.jpg; the stored channel.xml is not
  // overwritten and still reads as the Evil channel.
  server.put("/a/channel.xml", lp::test::rssDocument("Evil", {{"One", "http://v/one.mp4"}}, "2.0",
                                                     server.url("/b/channel.xml")));
  server.put("/b/channel.xml", "not a picture");
  CRSSMamager manager(FeedRole::MainProgram, settings);
  EXPECT_EQ(manager.SubscribeUrl(server.url("/a/channel.xml")), 0);
  auto channel = manager.GetChannel(0);
  EXPECT_EQ(channel->rssFileName, feeds + "/Evil/userDefRSSName.xml");
  EXPECT_EQ(channel->image.imageName, feeds + "/Evil/channelImage.jpg");
  auto back = std::make_shared<CRSSChannelInfo>();
  EXPECT_EQ(back->ReadChannelXml(channel->userDefXmlName, feeds), 0);
  EXPECT_EQ(back->name, "Evil");
}

TEST_F(ManagerTest, SubscribeUrlTellsWhyItRefuses) {
  server.put("/news.xml", lp::test::rssDocument("News", {}));
  server.put("/atom.xml", "<feed xmlns=\"http://www.w3.org/2005/Atom\"/>");
  CRSSMamager manager(FeedRole::MainProgram, settings);
  manager.SetMessageSink(&sink);
  ASSERT_EQ(manager.SubscribeUrl(server.url("/news.xml")), 0);
  // A URL over 80 characters is cut to 80 and followed by ... in the message, while one of exactly
  // 80 is shown whole. The ftp URLs, a path differing only in case from the subscribed one, the
  // Atom feed and the 404 are all refused with -1.
  const std::string longBad = "ftp://" + std::string(75, 'x');  // 81 characters
  EXPECT_EQ(manager.SubscribeUrl(longBad), -1);
  EXPECT_EQ(manager.SubscribeUrl("ftp://" + std::string(74, 'x')), -1);
  EXPECT_EQ(manager.SubscribeUrl(server.url("/NEWS.xml")), -1);
  EXPECT_EQ(manager.SubscribeUrl(server.url("/atom.xml")), -1);
  EXPECT_EQ(manager.SubscribeUrl(server.url("/missing.xml")), -1);
  std::vector<std::pair<int, std::string>> expected = {
      {292, longBad.substr(0, 80) + "..."},
      {292, "ftp://" + std::string(74, 'x')},
      {293, server.url("/NEWS.xml")},
      {294, server.url("/atom.xml")},
      {292, server.url("/missing.xml")},
  };
  EXPECT_EQ(sink.shown, expected);
  EXPECT_EQ(manager.GetChannelCount(), 1);
  EXPECT_TRUE(looseFiles().empty());
}

TEST_F(ManagerTest, RefusesTheHundredAndFirstChannel) {
  server.put("/news.xml", lp::test::rssDocument("News", {}));
  CRSSMamager manager(FeedRole::MainProgram, settings);
  manager.SetMessageSink(&sink);
  // Filling the list directly up to kMaxChannels makes both subscribe paths fail with -1, and no
  // channel folder is made.
  for (int i = 0; i < kMaxChannels; ++i)
    manager.channels().Append(std::make_shared<CRSSChannelInfo>("http://f/" + std::to_string(i)));
  EXPECT_EQ(manager.SubscribeUrl(server.url("/news.xml")), -1);
  lp::test::writeText(feeds + "/../feed.xml", lp::test::rssDocument("News", {}));
  EXPECT_EQ(manager.SubscribeChannel(feeds + "/../feed.xml", "http://f/x"), -1);
  EXPECT_EQ(sink.shown, (std::vector<std::pair<int, std::string>>{{364, "100"}, {364, "100"}}));
  EXPECT_FALSE(fs::exists(feeds + "/News"));
}

TEST_F(ManagerTest, AFeedFileThatDoesNotLoadSubscribesNothing) {
  CRSSMamager manager(FeedRole::MainProgram, settings);
  // The undefined entity makes the feed fail to parse, so nothing is added and the feed folder
  // stays empty.
  lp::test::writeText(folder.path() / "bad.xml", "<rss version=\"2.0\"><channel>&nbsp;</channel></rss>");
  EXPECT_EQ(manager.SubscribeChannel((folder.path() / "bad.xml").string(), "http://f/bad.xml"), -1);
  EXPECT_EQ(manager.GetChannelCount(), 0);
  EXPECT_TRUE(fs::is_empty(feeds));
}

TEST_F(ManagerTest, AChannelWhoseFolderCannotBeMadeIsNotSubscribed) {
  CRSSMamager manager(FeedRole::MainProgram, settings);
  lp::test::writeText(folder.path() / "feed.xml", lp::test::rssDocument("News", {}));
  lp::test::writeText(folder.path() / "plain", "a file, not a folder");
  // The store folder lies below a regular file, so no channel folder can be created and
  // SubscribeChannel returns -3.
  manager.SetRssFolder((folder.path() / "plain" / "RSS").string());
  EXPECT_EQ(manager.SubscribeChannel((folder.path() / "feed.xml").string(), "http://f/feed.xml"), -3);
  EXPECT_EQ(manager.GetChannelCount(), 0);
}

// DeleteChannelFolder accepts only a direct child of the feed folder: an outside folder, the feed
// folder itself, a path that resolves to it through .., and a nested folder all give -1. Deleting
// a channel removes its files but keeps a folder that still holds a subfolder, removes an empty
// one, and an out-of-range index returns 0.
TEST_F(ManagerTest, DeletesOnlyFilesOfDirectChildren) {
  std::string news = makeChannel("News");
  fs::create_directory(feeds + "/News/sub");
  makeChannel("Empty");
  writeIndex({{"/News/channel.xml", "none"}, {"/Empty/channel.xml", "none"}});
  lp::test::TempFolder outside;
  lp::test::writeText(outside.path() / "precious", "x");
  CRSSMamager manager(FeedRole::MainProgram, settings);
  EXPECT_EQ(manager.DeleteChannelFolder(outside.path().string()), -1);
  EXPECT_EQ(manager.DeleteChannelFolder(feeds), -1);
  EXPECT_EQ(manager.DeleteChannelFolder(feeds + "/News/.."), -1);
  EXPECT_EQ(manager.DeleteChannelFolder(feeds + "/News/sub"), -1);
  EXPECT_TRUE(fs::exists(outside.path() / "precious"));
  EXPECT_EQ(manager.DeleteChannel(0, true), 0);
  EXPECT_EQ(filesIn(feeds + "/News"), (std::set<std::string>{"sub"}));
  EXPECT_EQ(manager.DeleteChannel(0, true), 0);
  EXPECT_FALSE(fs::exists(feeds + "/Empty"));
  EXPECT_EQ(manager.DeleteChannel(5, true), 0);
  EXPECT_EQ(manager.GetChannelCount(), 0);
}

TEST_F(ManagerTest, AChannelRemovedWhileItsWriteRunsLeavesNoFile) {
  // The text is made under the list lock and written after it, as the updater does; the
  // delete comes before, during or after that write.
  for (int round = 0; round < 40; ++round) {
    makeChannel("News");
    writeIndex({{"/News/channel.xml", "none"}});
    CRSSMamager manager(FeedRole::MainProgram, settings);
    ASSERT_EQ(manager.GetChannelCount(), 1);
    ChannelPtr channel = manager.GetChannel(0);
    ChannelXmlText text;
    {
      // The text is prepared under the list lock, so the delete has to wait for the preparation
      // but not for the store that follows.
      auto hold = manager.channels().lock();
      channel->name = "renamed";
      text = channel->PrepareChannelXml(channel->userDefXmlName);
    }
    std::thread writer([&] { channel->StoreChannelXml(text); });
    manager.DeleteChannel(0, true);
    writer.join();
    // Whatever the order, the folder must be gone once both finish, and storing the same text
    // again returns -2 instead of recreating it.
    ASSERT_FALSE(fs::exists(feeds + "/News")) << "round " << round;
    EXPECT_EQ(channel->StoreChannelXml(text), -2);
    EXPECT_FALSE(fs::exists(feeds + "/News"));
  }

  // A record dropped from the list with its files kept never writes them again.
  std::string path = makeChannel("Kept");
  writeIndex({{"/Kept/channel.xml", "none"}});
  CRSSMamager manager(FeedRole::MainProgram, settings);
  ChannelPtr kept = manager.GetChannel(0);
  ChannelXmlText text;
  {
    auto hold = manager.channels().lock();
    kept->name = "renamed";
    text = kept->PrepareChannelXml(kept->userDefXmlName);
  }
  std::string before = lp::test::readText(path);
  // ClearChannels drops the record from the list without deleting its files; stores from that
  // record then return -2 and the file keeps its old bytes.
  manager.ClearChannels();
  EXPECT_EQ(kept->StoreChannelXml(text), -2);
  EXPECT_EQ(lp::test::readText(path), before);
}

TEST_F(ManagerTest, LooksUpChannelsAndItems) {
  makeChannel("News", "http://f/News.xml");
  writeIndex({{"/News/channel.xml", "none"}});
  CRSSMamager manager(FeedRole::MainProgram, settings);
  // The lookup trims spaces and ignores case across the whole URL.
  EXPECT_TRUE(manager.IsSubscribed("  HTTP://F/news.XML "));
  EXPECT_FALSE(manager.IsSubscribed("http://f/other.xml"));
  EXPECT_EQ(manager.GetChannel(-1), nullptr);
  EXPECT_EQ(manager.GetChannel(1), nullptr);
  // No current channel has been selected yet, so the picture name is empty.
  EXPECT_EQ(manager.GetCurrentChannelImage(), "");

  auto channel = manager.GetChannel(0);
  channel->items[0]->itemVideoPath = feeds + "/News/one.mp4";
  // The item is found by its video path, and the convert path is written to channel.xml at once,
  // as the re-read shows.
  EXPECT_TRUE(manager.SetItemConvertPath(feeds + "/News/one.mp4", "/media/card/one.mp4"));
  EXPECT_FALSE(manager.SetItemConvertPath("/nowhere.mp4", "/media/card/x.mp4"));
  auto back = std::make_shared<CRSSChannelInfo>();
  ASSERT_EQ(back->ReadChannelXml(channel->userDefXmlName, feeds), 0);
  EXPECT_EQ(back->items[0]->itemConvertPath, "/media/card/one.mp4");

  // A record a worker still holds outlives a reload of the list.
  auto item = channel->items[0];
  // The test keeps both channel and item alive. After the list is cleared and reloaded, the item
  // still belongs to the same channel record, the name is unchanged, and the queue still returns
  // the item.
  manager.downloadQueue().Insert(item);
  manager.ClearChannels();
  ASSERT_TRUE(manager.ReloadChannelInfo());
  EXPECT_EQ(item->owner.lock(), channel);
  EXPECT_EQ(channel->name, "News");
  EXPECT_EQ(manager.downloadQueue().GetNext(), item);
}

TEST_F(ManagerTest, ChannelPicturesAreBoundedAndReplaced) {
  server.put("/a.gif", "GIF89a");
  server.put("/b.png", kPng);
  // A body one byte over kChannelImageLimit must be refused with kHttpTooLarge, and the earlier
  // picture must be kept.
  server.put("/big.png", std::string(kChannelImageLimit + 1, 'x'));
  std::string path = makeChannel("News");
  CRSSChannelInfo channel;
  ASSERT_EQ(channel.ReadChannelXml(path, feeds), 0);
  channel.image.imageUrl = server.url("/a.gif");
  EXPECT_EQ(DownloadChannelImage(channel, settings), 0);
  EXPECT_EQ(channel.image.imageName, feeds + "/News/channelImage.gif");
  channel.image.imageUrl = server.url("/big.png");
  EXPECT_EQ(DownloadChannelImage(channel, settings), kHttpTooLarge);
  EXPECT_EQ(channel.image.imageName, feeds + "/News/channelImage.gif");
  channel.image.imageUrl = server.url("/b.png");
  EXPECT_EQ(DownloadChannelImage(channel, settings), 0);
  // Storing a new picture removes the old one, leaving only channel.xml and the png.
  EXPECT_EQ(filesIn(feeds + "/News"), (std::set<std::string>{"channel.xml", "channelImage.png"}));
  lp::test::writeText(folder.path() / "outside.png", "x");
  // DeleteChannelFile refuses paths outside the channel folder, including paths that leave it
  // through ..
  EXPECT_FALSE(DeleteChannelFile(channel, (folder.path() / "outside.png").string()));
  EXPECT_FALSE(DeleteChannelFile(channel, feeds + "/News/../../outside.png"));
  EXPECT_TRUE(fs::exists(folder.path() / "outside.png"));
  EXPECT_TRUE(DeleteChannelFile(channel, channel.image.imageName));
}

TEST_F(ManagerTest, FeedDownloadsGoToTemporaryFilesOfTheStore) {
  server.put("/feed.xml", lp::test::rssDocument("News", {}));
  CRSSMamager manager(FeedRole::MainProgram, settings);
  // Each download gets its own temporary file, so two downloads of the same URL get different
  // names.
  std::string first = manager.DownloadFeedFile(server.url("/feed.xml"));
  std::string second = manager.DownloadFeedFile(server.url("/feed.xml"));
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
  int result = -1;
  // On failure the name is empty and the code is reported through the out pointer; the second
  // argument is a size limit, and 10 bytes is smaller than the document.
  EXPECT_EQ(manager.DownloadFeedFile(server.url("/missing.xml"), -1, &result), "");
  EXPECT_EQ(result, kHttpFailed);
  EXPECT_EQ(manager.DownloadFeedFile(server.url("/feed.xml"), 10, &result), "");
  EXPECT_EQ(result, kHttpTooLarge);
  // Only temporary files made by the store can be deleted this way, so the index file is refused.
  EXPECT_FALSE(manager.DeleteStoreTempFile(feeds + "/channelInfo.xml"));
  EXPECT_TRUE(manager.DeleteStoreTempFile(first));
  EXPECT_TRUE(manager.DeleteStoreTempFile(second));
  EXPECT_TRUE(looseFiles().empty());
}

// Bytes that are no UTF-8 in a feed without a declared encoding become U+FFFD as the feed is
// decoded: every file the store writes reads back as well-formed XML with another reader, and
// the channel's folder name is text.
TEST_F(ManagerTest, IllFormedUtf8InAFeedIsStoredAsReplacementCharacters) {
  struct Case {
    const char* what;
    std::string title;     // raw bytes of the channel and episode titles
    std::string expected;  // as stored
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // Each case puts the same raw bytes in both the channel title and the item title. Each
  // ill-formed sequence becomes the listed number of replacement characters, while the well-formed
  // three-byte sequence in the last case passes through unchanged.
  const std::vector<Case> cases = {
      {"FF FE", "Show \xFF\xFE", "Show " + fffd + fffd},
      {"a cut sequence", "Caf\xC3 ok", "Caf" + fffd + " ok"},
      {"an overlong slash", "a\xC0\xAF" "b", "a" + fffd + fffd + "b"},
      {"a surrogate", "s\xED\xA0\x80t", "s" + fffd + fffd + fffd + "t"},
      {"a lone continuation byte", "x\x80y \xE3\x81\x82", "x" + fffd + "y \xE3\x81\x82"},
  };
  CRSSMamager manager(FeedRole::MainProgram, settings);
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    const std::string feed = (folder.path() / ("raw" + std::to_string(n) + ".xml")).string();
    lp::test::writeText(feed, "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + c.title +
                                  "</title><item><title>" + c.title +
                                  "</title><enclosure url=\"http://v/e.mp4\" length=\"1\" type=\"video/mp4\"/>"
                                  "</item></channel></rss>");
    // A different URL each round keeps the cases from being refused as already subscribed.
    const int index = manager.SubscribeChannel(feed, "http://f/raw" + std::to_string(n) + ".xml");
    ASSERT_GE(index, 0) << c.what;
    ChannelPtr channel = manager.GetChannel(index);
    EXPECT_EQ(channel->name, c.expected) << c.what;
    EXPECT_EQ(channel->items.at(0)->itemTitle, c.expected) << c.what;
    const QByteArray folderName = QByteArray::fromStdString(fs::path(channel->savedFolder).filename().string());
    // A round trip through QString changes the bytes only when they are not valid UTF-8, so
    // equality shows the folder name is text.
    EXPECT_EQ(QString::fromUtf8(folderName).toUtf8(), folderName) << c.what;
    // Both the channel file and the index must parse to the end with a separate XML reader.
    for (const std::string& stored : {channel->userDefXmlName, feeds + "/channelInfo.xml"}) {
      QFile file(QString::fromStdString(stored));
      ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << stored;
      QXmlStreamReader reader(&file);
      while (!reader.atEnd()) reader.readNext();
      EXPECT_FALSE(reader.hasError()) << c.what << ": " << stored << ": " << reader.errorString().toStdString();
    }
  }
}
