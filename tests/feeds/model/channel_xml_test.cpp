/*
 * Tests how a channel record is written to its XML store file and read back from it. The fixture
 * makes the News and Other folders under a temporary feed folder and builds a sample channel with
 * one downloaded item whose sizes do not fit in 32 bits. Each test writes with WriteChannelXml or
 * with the PrepareChannelXml and StoreChannelXml pair, then reads back with ReadChannelXml, which
 * takes the feed folder so that stored paths can be checked against it. The tests cover full round
 * trips, paths that leave the channel folder, Windows-form paths, comma decimals, wrong roots,
 * failed writes, single-item updates and stores that arrive out of order.
 */
#include "feed_fixtures.h"
#include "feeds/records.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

namespace fs = std::filesystem;
using namespace lp::feeds;

namespace {

class ChannelXmlTest : public testing::Test {
 protected:
  // Both folders must exist before a test writes channel.xml into News; Other gives the path test
  // a real sibling folder to point savedFolder at.
  void SetUp() override {
    fs::create_directory(feedFolder + "/News");
    fs::create_directory(feedFolder + "/Other");
  }
  // The name holds XML markup characters and updateTime holds a newline, so round trips check
  // escaping and whitespace. The item sizes are above 2^32 to check 64-bit storage, and the
  // convert path lies outside the feed folder and is expected back unchanged.
  ChannelPtr sample() {
    auto channel = std::make_shared<CRSSChannelInfo>("http://news/feed.xml");
    channel->name = "News & <Views>";
    channel->updateTime = "2026/12/14\n 10:00:00";
    channel->savedFolder = feedFolder + "/News";
    channel->userDefXmlName = feedFolder + "/News/channel.xml";
    channel->rssFileName = feedFolder + "/News/feed.xml";
    channel->image = {"http://p/logo.png", feedFolder + "/News/channelImage.png"};
    auto item = std::make_shared<CRSSItemInfo>();
    item->itemTitle = "Ep\xC3\xA9";
    item->itemStatus = kItemDownloaded;
    item->itemSize = 5000000000LL;
    item->itemDownloadedSize = 4500000000LL;
    item->itemDownloadedPercent = 37.5f;
    item->itemUrl = "http://v/ep.mp4";
    item->itemVideoPath = feedFolder + "/News/ep.mp4";
    item->itemConvertPath = "/media/card/VIDEO/ep.mp4";
    channel->items.push_back(item);
    return channel;
  }

  // folder must be declared before feedFolder: members are initialised in declaration order, so
  // feedFolder reads the path of an already built TempFolder.
  lp::test::TempFolder folder;
  std::string feedFolder = folder.path().string();
};

}  // namespace

TEST_F(ChannelXmlTest, RoundTripsEveryField) {
  auto channel = sample();
  ASSERT_EQ(channel->WriteChannelXml(channel->userDefXmlName), 0);
  std::string text = lp::test::readText(channel->userDefXmlName);
  // userDefXmlName is stored relative to the feed folder, the percent is printed with six
  // decimals, and the size is written whole rather than truncated to 32 bits.
  EXPECT_NE(text.find("<userDefXmlName>/News/channel.xml</userDefXmlName>"), std::string::npos);
  EXPECT_NE(text.find("<itemDownloadedPercent>37.500000</itemDownloadedPercent>"), std::string::npos);
  EXPECT_NE(text.find("<itemSize>5000000000</itemSize>"), std::string::npos);

  auto back = std::make_shared<CRSSChannelInfo>();
  ASSERT_EQ(back->ReadChannelXml(channel->userDefXmlName, feedFolder), 0);
  EXPECT_EQ(back->name, channel->name);
  EXPECT_EQ(back->updateTime, channel->updateTime);
  EXPECT_EQ(back->userDefXmlName, channel->userDefXmlName);
  EXPECT_EQ(back->rssFileName, channel->rssFileName);
  EXPECT_EQ(back->image.imageName, channel->image.imageName);
  ASSERT_EQ(back->items.size(), 1u);
  const auto& item = *back->items[0];
  EXPECT_EQ(item.itemTitle, "Ep\xC3\xA9");
  EXPECT_EQ(item.itemSize, 5000000000LL);
  EXPECT_EQ(item.itemDownloadedSize, 4500000000LL);
  EXPECT_FLOAT_EQ(item.itemDownloadedPercent, 37.5f);
  EXPECT_EQ(item.itemVideoPath, feedFolder + "/News/ep.mp4");
  EXPECT_EQ(item.itemConvertPath, "/media/card/VIDEO/ep.mp4");
  // channelFolder and owner are not checked in the XML text; the read sets them to the folder of
  // the record and to the reading record itself.
  EXPECT_EQ(item.channelFolder, feedFolder + "/News");
  EXPECT_EQ(item.owner.lock(), back);
  // A freshly read record counts as unchanged, and changing one item status afterwards is enough
  // for IsChangedSinceStored to report true.
  EXPECT_FALSE(back->IsChangedSinceStored());
  back->items[0]->itemStatus = kItemAddedToList;
  EXPECT_TRUE(back->IsChangedSinceStored());
}

TEST_F(ChannelXmlTest, PathsReadStayInTheirChannelFolder) {
  const std::string file = feedFolder + "/News/channel.xml";
  lp::test::writeText(
      file,
      "<?xml version=\"1.0\"?><channel version=\"2.0\"><url>http://news/channel.xml</url>"
      "<savedFolder>" + feedFolder + "/Other</savedFolder>"
      "<rssFileName>/etc/passwd</rssFileName><imageName>..\\..\\..\\etc\\shadow</imageName>"
      "<userDefXmlName>/../../etc/channel.xml</userDefXmlName>"
      "<item><itemStatus>12</itemStatus><itemVideoPath>/home/user/.bashrc</itemVideoPath>"
      "<itemConvertPath>/media/card/x.mp4</itemConvertPath></item>"
      "<item><itemVideoPath>ep two.mp4</itemVideoPath><itemSize>oops</itemSize></item>"
      "</channel>");
  auto channel = std::make_shared<CRSSChannelInfo>();
  ASSERT_EQ(channel->ReadChannelXml(file, feedFolder), 0);
  // Every stored path is pulled back into the folder that holds the channel.xml being read:
  // savedFolder becomes that folder, userDefXmlName becomes the file itself, and rssFileName falls
  // back to userDefRSSName.xml inside it.
  EXPECT_EQ(channel->savedFolder, feedFolder + "/News");
  EXPECT_EQ(channel->userDefXmlName, feedFolder + "/News/channel.xml");
  EXPECT_EQ(channel->rssFileName, feedFolder + "/News/userDefRSSName.xml");
  // An image or video path that leaves the channel folder is cleared rather than kept.
  EXPECT_EQ(channel->image.imageName, "");
  ASSERT_EQ(channel->items.size(), 2u);
  // Status 12 reads as kItemNew, an unreadable size reads as 0, itemConvertPath is kept as stored,
  // and a relative video path is joined to the channel folder.
  EXPECT_EQ(channel->items[0]->itemStatus, kItemNew);
  EXPECT_EQ(channel->items[0]->itemVideoPath, "");
  EXPECT_EQ(channel->items[0]->itemConvertPath, "/media/card/x.mp4");
  EXPECT_EQ(channel->items[1]->itemVideoPath, feedFolder + "/News/ep two.mp4");
  EXPECT_EQ(channel->items[1]->itemSize, 0);

  // Outside any channel folder nothing of the store is trusted.
  lp::test::writeText(feedFolder + "/loose.xml",
                      "<channel><savedFolder>/etc</savedFolder><rssFileName>/etc/x.xml"
                      "</rssFileName></channel>");
  // The file sits directly in the feed folder with no channel folder around it, so all three path
  // fields stay empty.
  CRSSChannelInfo loose;
  ASSERT_EQ(loose.ReadChannelXml(feedFolder + "/loose.xml", feedFolder), 0);
  EXPECT_EQ(loose.savedFolder, "");
  EXPECT_EQ(loose.userDefXmlName, "");
  EXPECT_EQ(loose.rssFileName, "");
}

// Paths written with a drive letter and backslashes still end up under the folder that holds the
// file being read.
TEST_F(ChannelXmlTest, WindowsFormPathsAreRead) {
  const std::string file = feedFolder + "/News/channel.xml";
  lp::test::writeText(file, "<channel version=\"2.0\"><savedFolder>C:\\Feeds\\News</savedFolder>"
                            "<rssFileName>C:\\Feeds\\userDefRSSName.xml</rssFileName>"
                            "<imageName>C:\\Feeds\\News\\logo.jpg</imageName>"
                            "<userDefXmlName>\\News\\channel.xml</userDefXmlName></channel>");
  CRSSChannelInfo channel;
  ASSERT_EQ(channel.ReadChannelXml(file, feedFolder), 0);
  EXPECT_EQ(channel.savedFolder, feedFolder + "/News");
  EXPECT_EQ(channel.userDefXmlName, file);
  EXPECT_EQ(channel.rssFileName, feedFolder + "/News/userDefRSSName.xml");
}

// The percent may be stored with a point, with a comma or with a leading space; each form must
// read as 37.5.
TEST_F(ChannelXmlTest, PercentReadsWithPointOrComma) {
  const std::string file = feedFolder + "/News/channel.xml";
  for (const char* stored : {"37.500000", "37,500000", " 37.5"}) {
    lp::test::writeText(file, std::string("<channel version=\"2.0\"><item>") +
                                  "<itemDownloadedPercent>" + stored +
                                  "</itemDownloadedPercent></item></channel>");
    CRSSChannelInfo channel;
    ASSERT_EQ(channel.ReadChannelXml(file, feedFolder), 0);
    ASSERT_EQ(channel.items.size(), 1u);
    EXPECT_FLOAT_EQ(channel.items[0]->itemDownloadedPercent, 37.5f) << stored;
  }
}

// A root other than channel gives -1 before any field is touched, so values set earlier survive.
TEST_F(ChannelXmlTest, RejectsOtherRootsAndKeepsTheRecord) {
  lp::test::writeText(feedFolder + "/News/channel.xml", "<rss version=\"2.0\"/>");
  CRSSChannelInfo channel;
  channel.name = "kept";
  EXPECT_EQ(channel.ReadChannelXml(feedFolder + "/News/channel.xml", feedFolder), -1);
  EXPECT_EQ(channel.name, "kept");
}

// -2 is returned both when the target folder is missing and when a directory stands at the target
// name; in both cases the earlier channel.xml keeps its exact bytes.
TEST_F(ChannelXmlTest, AFailedWriteKeepsTheOldFile) {
  auto channel = sample();
  ASSERT_EQ(channel->WriteChannelXml(channel->userDefXmlName), 0);
  std::string before = lp::test::readText(channel->userDefXmlName);
  channel->name = "changed";
  EXPECT_EQ(channel->WriteChannelXml(feedFolder + "/missing/channel.xml"), -2);
  fs::path blocker = feedFolder + "/News/blocked.xml";
  fs::create_directory(blocker);  // a folder in the way of the rename
  EXPECT_EQ(channel->WriteChannelXml(blocker.string()), -2);
  EXPECT_EQ(lp::test::readText(channel->userDefXmlName), before);
}

// The index is zero-based, so 1 updates the second item; 5 lies past both items and leaves the
// file as it was.
TEST_F(ChannelXmlTest, UpdatesOneItemInPlace) {
  auto channel = sample();
  channel->items.push_back(std::make_shared<CRSSItemInfo>());
  ASSERT_EQ(channel->WriteChannelXml(channel->userDefXmlName), 0);
  channel->UpdateChannelItemXml(1, "itemProtect", "1");
  channel->UpdateChannelItemXml(5, "itemProtect", "1");
  auto back = std::make_shared<CRSSChannelInfo>();
  ASSERT_EQ(back->ReadChannelXml(channel->userDefXmlName, feedFolder), 0);
  EXPECT_EQ(back->items[0]->itemProtect, 0);
  EXPECT_EQ(back->items[1]->itemProtect, 1);
}

// Each prepared text carries its order, and StoreChannelXml returns 1 and leaves the file
// untouched when given a text prepared before one already stored.
TEST_F(ChannelXmlTest, TextsStoredOutOfOrderLeaveTheLaterOne) {
  auto channel = sample();
  channel->name = "earlier";
  ChannelXmlText earlier = channel->PrepareChannelXml(channel->userDefXmlName);
  channel->name = "later";
  ChannelXmlText later = channel->PrepareChannelXml(channel->userDefXmlName);
  ASSERT_EQ(channel->StoreChannelXml(later), 0);
  EXPECT_EQ(channel->StoreChannelXml(earlier), 1);
  auto back = std::make_shared<CRSSChannelInfo>();
  ASSERT_EQ(back->ReadChannelXml(channel->userDefXmlName, feedFolder), 0);
  EXPECT_EQ(back->name, "later");

  // Two writers at once, each with its own text: whichever runs last, the later text stays.
  for (int round = 0; round < 50; ++round) {
    channel->name = "first " + std::to_string(round);
    ChannelXmlText first = channel->PrepareChannelXml(channel->userDefXmlName);
    channel->name = "second " + std::to_string(round);
    ChannelXmlText second = channel->PrepareChannelXml(channel->userDefXmlName);
    std::thread writer([&] { channel->StoreChannelXml(first); });
    channel->StoreChannelXml(second);
    writer.join();
    ASSERT_EQ(back->ReadChannelXml(channel->userDefXmlName, feedFolder), 0);
    ASSERT_EQ(back->name, "second " + std::to_string(round));
  }
}

// ReadChannelXmlText parses a prepared text without a file. Preparing again from that record and
// from the record read off disk must give identical bytes, so reading the text and reading the
// file agree.
TEST_F(ChannelXmlTest, ATextReadBackEqualsTheFileItIsWrittenTo) {
  auto channel = sample();
  ChannelXmlText text = channel->PrepareChannelXml(channel->userDefXmlName);
  auto fromText = std::make_shared<CRSSChannelInfo>();
  ASSERT_EQ(fromText->ReadChannelXmlText(text, feedFolder), 0);
  ASSERT_EQ(channel->StoreChannelXml(text), 0);
  auto fromFile = std::make_shared<CRSSChannelInfo>();
  ASSERT_EQ(fromFile->ReadChannelXml(channel->userDefXmlName, feedFolder), 0);
  EXPECT_EQ(fromText->PrepareChannelXml(fromText->userDefXmlName).bytes,
            fromFile->PrepareChannelXml(fromFile->userDefXmlName).bytes);
  EXPECT_FALSE(fromText->IsChangedSinceStored());
}
