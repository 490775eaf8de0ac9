#include "feed_fixtures.h"
#include "feeds/records.h"
#include "feeds/rss_parse.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <iconv.h>

namespace fs = std::filesystem;
using namespace lp::feeds;
using lp::test::FeedItem;

namespace {

class RssParseTest : public testing::Test {
 protected:
  std::string file(const std::string& text, const char* name = "feed.xml") {
    fs::path path = folder.path() / name;
    lp::test::writeText(path, text);
    return path.string();
  }
  std::vector<std::string> urls(const CRSSChannelInfo& channel) {
    std::vector<std::string> out;
    for (const auto& item : channel.items) out.push_back(item->itemUrl);
    return out;
  }

  lp::test::ScopedTimeZone zone{"JST-9"};
  lp::test::TempFolder folder;
};

std::string encode(const std::string& utf8, const char* to) {
  iconv_t cd = iconv_open(to, "UTF-8");
  std::string in = utf8;
  std::string out(utf8.size() * 4, '\0');
  char* inPtr = in.data();
  size_t inLeft = in.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace

TEST_F(RssParseTest, ReadsChannelPictureAndEpisodes) {
  std::string text =
      "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:itunes=\"http://www.itunes.com/dtds/"
      "podcast-1.0.dtd\"><channel><itunes:image HREF=\"http:\\\\pics\\logo.png\"/>"
      "<title>News <b>Hour</b></title><link>http://news/</link>"
      "<description><![CDATA[Daily <i>news</i>&nbsp;]]></description>"
      "<item><title>One</title><pubDate>Tue, 10 Jun 2003 04:00:00 GMT</pubDate>"
      "<enclosure url=\"http://v/one.MP4?dl=1\" length=\"3000000000\" type=\"video/mp4\"/></item>"
      "<item><title>Two</title><pubdate>Tue, 10 Jun 2003 05:00:00 GMT</pubdate>"
      "<enclosure url=\"http://v/two.mp3\" length=\"\"/></item>"
      "<item><title>Dup</title><enclosure url=\"HTTP://V/ONE.mp4?DL=1\"/></item>"
      "<item><title>No enclosure</title><pubDate>2006-11-24T10:00:00+09:00</pubDate></item>"
      "<item><title>Second without</title></item>"
      "</channel></rss>";
  CRSSChannelInfo channel;
  ASSERT_EQ(channel.ParseRssFile(file(text)), 0);
  EXPECT_EQ(channel.name, "News Hour");
  EXPECT_EQ(channel.link, "http://news/");
  EXPECT_EQ(channel.description, "Daily <i>news</i>&nbsp;");
  EXPECT_EQ(channel.image.imageUrl, "http://pics/logo.png");
  EXPECT_EQ(channel.image.imageName, "");
  EXPECT_FALSE(channel.updateTime.empty());
  ASSERT_EQ(urls(channel), (std::vector<std::string>{"http://v/one.MP4?dl=1", "http://v/two.mp3", ""}));
  EXPECT_EQ(channel.items[0]->itemStatus, kItemNew);
  EXPECT_EQ(channel.items[0]->itemSize, 3000000000LL);
  EXPECT_EQ(channel.items[0]->itemPubDate, "2003/06/10 13:00:00");
  EXPECT_EQ(channel.items[1]->itemStatus, kItemNotVideo);
  EXPECT_EQ(channel.items[1]->itemSize, 0);
  EXPECT_EQ(channel.items[1]->itemPubDate, "2003/06/10 14:00:00");
  EXPECT_EQ(channel.items[2]->itemStatus, kItemNotVideo);
  EXPECT_EQ(channel.items[2]->itemPubDate, "");
  EXPECT_EQ(channel.items[2]->itemTitle, "No enclosure");
}

TEST_F(RssParseTest, PictureTitleBeforeTheChannelTitleNamesTheChannel) {
  CRSSChannelInfo channel;
  ASSERT_EQ(channel.ParseRssFile(file("<rss version=\"2.0\"><channel><image><title>Pic</title>"
                                      "<url>http://p/x.gif</url></image><title>Real</title>"
                                      "</channel></rss>")),
            0);
  EXPECT_EQ(channel.name, "Pic");
  EXPECT_EQ(channel.image.imageUrl, "http://p/x.gif");
}

TEST_F(RssParseTest, OtherVersionsGiveNoItems) {
  for (const char* version : {"2.00", " 2.0", "0.91"}) {
    CRSSChannelInfo channel;
    channel.name = "kept";
    EXPECT_EQ(channel.ParseRssFile(file(lp::test::rssDocument("T", {{"a", "http://v/a.mp4"}}, version))), 0);
    EXPECT_TRUE(channel.items.empty()) << version;
    EXPECT_EQ(channel.name, "kept");
  }
  CRSSChannelInfo none;
  EXPECT_EQ(none.ParseRssFile(file("<rss><channel><title>T</title><item/></channel></rss>")), 0);
  EXPECT_TRUE(none.items.empty());
}

TEST_F(RssParseTest, DocumentsThatAreNotWellFormedDoNotLoad) {
  const char* broken[] = {
      "<rss version=\"2.0\"><channel><title>A&nbsp;B</title></channel></rss>",
      "<rss version=\"2.0\"><channel><item><title>A & B</title></item></channel></rss>",
      "<rss version=\"2.0\"><channel><title>T</title><item></channel></rss>",
      "<!DOCTYPE rss [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><rss version=\"2.0\">"
      "<channel><title>&e;</title></channel></rss>",
      "",
  };
  for (const char* text : broken) {
    CRSSChannelInfo channel;
    channel.items.push_back(std::make_shared<CRSSItemInfo>());
    EXPECT_EQ(channel.ParseRssFile(file(text)), -1) << text;
    EXPECT_TRUE(channel.items.empty());
  }
  CRSSChannelInfo fine;
  EXPECT_EQ(fine.ParseRssFile(file("<rss version=\"2.0\"><channel><title>A&amp;B&#233;&#x41;"
                                   "<![CDATA[&nbsp;]]></title></channel></rss>")),
            0);
  EXPECT_EQ(fine.name, "A&B\xC3\xA9" "A&nbsp;");
  EXPECT_EQ(fine.ParseRssFile((folder.path() / "missing.xml").string()), -1);
}

TEST_F(RssParseTest, DeeplyNestedTextIsReadWholeWithoutOverflowingTheStack) {
  const int depth = 1000000;
  std::string nested;
  nested.reserve(depth * 7 + 16);
  for (int i = 0; i < depth; ++i) nested += "<b>";
  nested += "deep";
  for (int i = 0; i < depth; ++i) nested += "</b>";
  CRSSChannelInfo channel;
  ASSERT_EQ(channel.ParseRssFile(file("<rss version=\"2.0\"><channel><title>T</title><item>"
                                      "<enclosure url=\"http://v/a.mp4\"/><description>x" +
                                      nested + "y</description></item></channel></rss>")),
            0);
  ASSERT_EQ(channel.items.size(), 1u);
  EXPECT_EQ(channel.items[0]->itemDescription, "xdeepy");
}

TEST_F(RssParseTest, RecodesLegacyEncodings) {
  const std::string title = "\xE3\x83\x8B\xE3\x83\xA5\xE3\x83\xBC\xE3\x82\xB9";  // ニュース
  const std::string cafe = "caf\xC3\xA9 \xE2\x82\xAC";                             // café €
  struct Case {
    const char* encoding;
    std::string title;
  };
  for (const Case& test : {Case{"Shift_JIS", title}, Case{"EUC-JP", title},
                           Case{"windows-1252", cafe}, Case{"UTF-16", cafe},
                           Case{"UTF-8", title}}) {
    std::string doc = lp::test::rssDocument(test.title, {{"a", "http://v/a.mp4"}});
    doc.replace(doc.find("UTF-8"), 5, test.encoding);
    std::string bytes = encode(doc, test.encoding);
    if (std::string(test.encoding) == "UTF-8") bytes.insert(0, "\xEF\xBB\xBF");
    CRSSChannelInfo channel;
    ASSERT_EQ(channel.ParseRssFile(file(bytes)), 0) << test.encoding;
    EXPECT_EQ(channel.name, test.title) << test.encoding;
    EXPECT_EQ(channel.items.size(), 1u);
  }
}

TEST_F(RssParseTest, RefreshKeepsStatesAndAddsNewEpisodesNewestFirst) {
  CRSSChannelInfo channel;
  ASSERT_EQ(channel.ParseRssFile(file(lp::test::rssDocument(
                "T", {{"old", "http://v/old.mp4", "Mon, 09 Jun 2003 00:00:00 GMT"},
                      {"failed", "http://v/failed.mp4", "Mon, 02 Jun 2003 00:00:00 GMT"},
                      {"dropped", "http://v/dropped.mp4", "Sun, 01 Jun 2003 00:00:00 GMT"},
                      {"gone", "http://v/gone.mp4", "Sat, 31 May 2003 00:00:00 GMT"}}))),
            0);
  auto old = channel.items[0];
  old->itemStatus = kItemDownloaded;
  old->itemProtect = 1;
  channel.items[1]->itemStatus = kItemFailed;
  channel.items[3]->itemStatus = kItemFailed;

  std::string next = file(lp::test::rssDocument(
      "T", {{"undated", "http://v/undated.mp4"},
            {"new", "http://v/new.mp4", "Wed, 11 Jun 2003 00:00:00 GMT"},
            {"old again", " http://v/old.mp4 ", "Mon, 09 Jun 2003 00:00:00 GMT"},
            {"failed", "http://v/failed.mp4", "Mon, 02 Jun 2003 00:00:00 GMT"},
            {"case", "http://v/DROPPED.mp4", "Tue, 03 Jun 2003 00:00:00 GMT"}}),
      "next.xml");
  ASSERT_EQ(channel.RefreshChannel(next), 0);
  std::vector<std::string> titles;
  for (const auto& item : channel.items) titles.push_back(item->itemTitle);
  EXPECT_EQ(titles, (std::vector<std::string>{"new", "old", "case", "failed", "dropped", "gone",
                                               "undated"}));
  EXPECT_EQ(channel.items[1], old);  // the same object, state and protection kept
  EXPECT_EQ(old->itemStatus, kItemDownloaded);
  EXPECT_EQ(old->itemProtect, 1);
  EXPECT_EQ(channel.items[3]->itemStatus, kItemNew);     // failed, still listed: new again
  EXPECT_EQ(channel.items[5]->itemStatus, kItemFailed);  // failed, no longer listed
  EXPECT_EQ(g_rssItemSortColumn, 2);
}

TEST_F(RssParseTest, RefreshWithAFeedThatCannotBeReadKeepsEveryEpisode) {
  CRSSChannelInfo channel;
  ASSERT_EQ(channel.ParseRssFile(file(lp::test::rssDocument("T", {{"a", "http://v/a.mp4"},
                                                                  {"b", "http://v/b.mp4"}}))),
            0);
  auto before = channel.items;
  for (const char* text : {"<rss version=\"1.0\"/>", "<rss version=\"2.0\">&nbsp;</rss>", "junk"}) {
    EXPECT_EQ(channel.RefreshChannel(file(text, "bad.xml")), 0);
    EXPECT_EQ(channel.items, before) << text;
  }
  channel.items[1]->itemStatus = kItemDownloading;
  EXPECT_EQ(channel.RefreshChannel(file(lp::test::rssDocument("T", {{"c", "http://v/c.mp4"}}),
                                        "next.xml")),
            -1);
  EXPECT_EQ(channel.items, before);
}

TEST_F(RssParseTest, VersionCheckOfFiles) {
  EXPECT_TRUE(IsRssVersion(file(lp::test::rssDocument("T", {})), "2.0"));
  EXPECT_FALSE(IsRssVersion(file("<feed xmlns=\"http://www.w3.org/2005/Atom\"/>"), "2.0"));
  EXPECT_FALSE(IsRssVersion(file("<rss version=\"2.0\">&nbsp;</rss>"), "2.0"));
}
