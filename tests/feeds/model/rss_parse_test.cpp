/*
 * Tests CRSSChannelInfo's RSS reading. It covers channel and item fields, which versions yield
 * items, what input is refused, text encodings, character references, enclosure lengths, size and
 * item bounds, and how a refresh merges a new download into the kept items. RssParseTest writes
 * each document into a temp folder and runs under a fixed JST-9 time zone, so GMT dates are read
 * nine hours later. encode() converts UTF-8 text to another charset with iconv to build
 * legacy-encoded files. declaredFeed() builds raw bytes under any encoding label in the XML
 * declaration.
 */
#include "feed_fixtures.h"
#include "feeds/records.h"
#include "feeds/rss_http_get.h"
#include "feeds/rss_manager.h"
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
  // Writes text under name in the temp folder, overwriting any earlier file, and returns its path.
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

  // JST-9 puts local time nine hours ahead of GMT, so 04:00:00 GMT is read as 13:00:00 below.
  lp::test::ScopedTimeZone zone{"JST-9"};
  lp::test::TempFolder folder;
};

std::string encode(const std::string& utf8, const char* to) {
  iconv_t cd = iconv_open(to, "UTF-8");
  std::string in = utf8;
  // The buffer is four times the input's size; after conversion the outLeft bytes still unused at
  // its end are trimmed off.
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
  // The document has an upper-case HREF with backslashes on itunes:image, markup inside the title,
  // and CDATA in the description. Its items bring a length beyond 32 bits, both the pubDate and
  // pubdate spellings, a duplicate URL differing only in case, and two items without an enclosure.
  ASSERT_EQ(channel.ParseRssFile(file(text)), 0);
  // Tags inside the title are dropped and leave only their text. The CDATA description keeps its
  // markup and entity text as written.
  EXPECT_EQ(channel.name, "News Hour");
  EXPECT_EQ(channel.link, "http://news/");
  EXPECT_EQ(channel.description, "Daily <i>news</i>&nbsp;");
  // Backslashes in the image URL come back as forward slashes.
  EXPECT_EQ(channel.image.imageUrl, "http://pics/logo.png");
  EXPECT_EQ(channel.image.imageName, "");
  EXPECT_FALSE(channel.updateTime.empty());
  // Dup is dropped as a case-insensitive repeat of One's URL. Of the two items without an
  // enclosure, only the first is kept, with an empty URL.
  ASSERT_EQ(urls(channel), (std::vector<std::string>{"http://v/one.MP4?dl=1", "http://v/two.mp3", ""}));
  EXPECT_EQ(channel.items[0]->itemStatus, kItemNew);
  // 3000000000 does not fit a 32-bit int, so the size must be held in 64 bits.
  EXPECT_EQ(channel.items[0]->itemSize, 3000000000LL);
  EXPECT_EQ(channel.items[0]->itemPubDate, "2003/06/10 13:00:00");
  // An mp3 enclosure and an item without an enclosure are both marked kItemNotVideo, and an empty
  // length gives size 0.
  EXPECT_EQ(channel.items[1]->itemStatus, kItemNotVideo);
  EXPECT_EQ(channel.items[1]->itemSize, 0);
  EXPECT_EQ(channel.items[1]->itemPubDate, "2003/06/10 14:00:00");
  EXPECT_EQ(channel.items[2]->itemStatus, kItemNotVideo);
  // The ISO 8601 date on the No enclosure item leaves itemPubDate empty.
  EXPECT_EQ(channel.items[2]->itemPubDate, "");
  EXPECT_EQ(channel.items[2]->itemTitle, "No enclosure");
}

TEST_F(RssParseTest, PictureTitleBeforeTheChannelTitleNamesTheChannel) {
  CRSSChannelInfo channel;
  ASSERT_EQ(channel.ParseRssFile(file("<rss version=\"2.0\"><channel><image><title>Pic</title>"
                                      "<url>http://p/x.gif</url></image><title>Real</title>"
                                      "</channel></rss>")),
            0);
  // The image's title, seen first, sets the name, and the later channel title does not replace it.
  EXPECT_EQ(channel.name, "Pic");
  EXPECT_EQ(channel.image.imageUrl, "http://p/x.gif");
}

TEST_F(RssParseTest, OtherVersionsGiveNoItems) {
  // Only the exact version string 2.0 yields items. A trailing zero, a leading space or another
  // version still returns 0, but gives no items and leaves the name as it was.
  for (const char* version : {"2.00", " 2.0", "0.91"}) {
    CRSSChannelInfo channel;
    channel.name = "kept";
    EXPECT_EQ(channel.ParseRssFile(file(lp::test::rssDocument("T", {{"a", "http://v/a.mp4"}}, version))), 0);
    EXPECT_TRUE(channel.items.empty()) << version;
    EXPECT_EQ(channel.name, "kept");
  }
  CRSSChannelInfo none;
  // A root with no version attribute behaves the same way.
  EXPECT_EQ(none.ParseRssFile(file("<rss><channel><title>T</title><item/></channel></rss>")), 0);
  EXPECT_TRUE(none.items.empty());
}

TEST_F(RssParseTest, DocumentsThatAreNotWellFormedDoNotLoad) {
  // Undeclared entities, a bare ampersand, an unclosed item, an external entity declared in a
  // DOCTYPE and an empty file each return -1.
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
    // This item, added before the parse, shows that a failed parse also clears the item list.
    channel.items.push_back(std::make_shared<CRSSItemInfo>());
    EXPECT_EQ(channel.ParseRssFile(file(text)), -1) << text;
    EXPECT_TRUE(channel.items.empty());
  }
  CRSSChannelInfo fine;
  EXPECT_EQ(fine.ParseRssFile(file("<rss version=\"2.0\"><channel><title>A&amp;B&#233;&#x41;"
                                   "<![CDATA[&nbsp;]]></title></channel></rss>")),
            0);
  // Predefined, decimal and hexadecimal references are decoded, while the text inside CDATA stays
  // literal.
  EXPECT_EQ(fine.name, "A&B\xC3\xA9" "A&nbsp;");
  // A file that does not exist also returns -1.
  EXPECT_EQ(fine.ParseRssFile((folder.path() / "missing.xml").string()), -1);
}

TEST_F(RssParseTest, DeeplyNestedTextIsReadWholeWithoutOverflowingTheStack) {
  const int depth = 1000000;
  std::string nested;
  // Each level adds 3 bytes for <b> and 4 for </b>, hence depth * 7 plus room for the word.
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
    // The first "UTF-8" in the generated document is swapped for the case's label, then the whole
    // text is converted to that encoding.
    doc.replace(doc.find("UTF-8"), 5, test.encoding);
    std::string bytes = encode(doc, test.encoding);
    // The UTF-8 case also gets a byte order mark in front, which the parse is expected to accept.
    if (std::string(test.encoding) == "UTF-8") bytes.insert(0, "\xEF\xBB\xBF");
    CRSSChannelInfo channel;
    ASSERT_EQ(channel.ParseRssFile(file(bytes)), 0) << test.encoding;
    EXPECT_EQ(channel.name, test.title) << test.encoding;
    EXPECT_EQ(channel.items.size(), 1u);
  }
}

TEST_F(RssParseTest, RefreshKeepsStatesAndAddsNewEpisodesNewestFirst) {
  CRSSChannelInfo channel;
  // Four dated items. Below, old is marked downloaded and protected, and failed and gone are
  // marked failed.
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

  // The next download has an undated item, a new one, old's URL with spaces around it, failed
  // again, and dropped's URL in upper case with a later date.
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
  // Every item, kept or added, ends up sorted newest first by date with the undated one last. old
  // again matched old by its trimmed URL and kept the title old.
  EXPECT_EQ(titles, (std::vector<std::string>{"new", "old", "case", "failed", "dropped", "gone",
                                               "undated"}));
  EXPECT_EQ(channel.items[1], old);  // the same object, state and protection kept
  EXPECT_EQ(old->itemStatus, kItemDownloaded);
  EXPECT_EQ(old->itemProtect, 1);
  EXPECT_EQ(channel.items[3]->itemStatus, kItemNew);     // failed, still listed: new again
  EXPECT_EQ(channel.items[5]->itemStatus, kItemFailed);  // failed, no longer listed
  // The refresh leaves the global sort column at 2.
  EXPECT_EQ(g_rssItemSortColumn, 2);
}

TEST_F(RssParseTest, RefreshWithAFeedThatCannotBeReadKeepsEveryEpisode) {
  CRSSChannelInfo channel;
  ASSERT_EQ(channel.ParseRssFile(file(lp::test::rssDocument("T", {{"a", "http://v/a.mp4"},
                                                                  {"b", "http://v/b.mp4"}}))),
            0);
  auto before = channel.items;
  // Another version reads as a feed without items; a file that does not parse is refused.
  for (auto [text, result] : {std::pair{"<rss version=\"1.0\"/>", 0}, {"<rss version=\"2.0\">&nbsp;</rss>", -1},
                              {"junk", -1}}) {
    EXPECT_EQ(channel.RefreshChannel(file(text, "bad.xml")), result) << text;
    EXPECT_EQ(channel.items, before) << text;
  }
  // While any item is downloading, even a valid feed makes the refresh return -1 and change
  // nothing.
  channel.items[1]->itemStatus = kItemDownloading;
  EXPECT_EQ(channel.RefreshChannel(file(lp::test::rssDocument("T", {{"c", "http://v/c.mp4"}}),
                                        "next.xml")),
            -1);
  EXPECT_EQ(channel.items, before);
}

TEST_F(RssParseTest, VersionCheckOfFiles) {
  // IsRssVersion is false both for an Atom root and for a file that fails to parse.
  EXPECT_TRUE(IsRssVersion(file(lp::test::rssDocument("T", {})), "2.0"));
  EXPECT_FALSE(IsRssVersion(file("<feed xmlns=\"http://www.w3.org/2005/Atom\"/>"), "2.0"));
  EXPECT_FALSE(IsRssVersion(file("<rss version=\"2.0\">&nbsp;</rss>"), "2.0"));
}

namespace {

// A feed in raw bytes declared with `encoding`: `title` names the channel and its one
// episode, whose page is `link`.
std::string declaredFeed(const std::string& encoding, const std::string& title,
                         const std::string& link = "http://v/") {
  return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?><rss version=\"2.0\"><channel>"
         "<title>" + title + "</title><item><title>" + title + "</title><link>" + link +
         "</link><enclosure url=\"" + link + "a.mp4\"/></item></channel></rss>";
}

std::string upper(std::string text) {
  // Casting to unsigned char keeps toupper defined for bytes above 127.
  for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

}  // namespace

TEST_F(RssParseTest, ReadsFeedsInTheEncodingsPublishersMean) {
  struct Case {
    const char* name;
    std::string encoding;
    std::string title;  // bytes as published
    std::string link;
    std::string expectedTitle;
    std::string expectedLink;
  };
  // Each case gives a declared label, the title's raw bytes, and the UTF-8 text that both the
  // channel name and the item title must become. The link shows ~ and a backslash passing through
  // unchanged.
  const std::vector<Case> cases = {
      {"Shift_JIS is code page 932", "Shift_JIS", "\x87\x40 ~ \\ \x83\x6A", "http://v/~ana\\x/",
       "\xE2\x91\xA0 ~ \\ \xE3\x83\x8B", "http://v/~ana\\x/"},
      {"windows-1252 undefined 0x81", "windows-1252", "a\x81z", "http://v/", "a\xC2\x81z",
       "http://v/"},
      {"ISO-8859-1 is windows-1252", "ISO-8859-1", "\x93quoted\x94", "http://v/",
       "\xE2\x80\x9Cquoted\xE2\x80\x9D", "http://v/"},
      {"us-ascii is windows-1252", "US-ASCII", "caf\xE9", "http://v/", "caf\xC3\xA9",
       "http://v/"},
      {"a broken Shift_JIS pair is replaced", "sjis", "a\x81", "http://v/", "a\xEF\xBF\xBD",
       "http://v/"},
      {"an unknown label goes to iconv", "KOI8-R", "\xF0\xD2\xC9", "http://v/",
       "\xD0\x9F\xD1\x80\xD0\xB8", "http://v/"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    CRSSChannelInfo channel;
    ASSERT_EQ(channel.ParseRssFile(file(declaredFeed(test.encoding, test.title, test.link))), 0);
    EXPECT_EQ(channel.name, test.expectedTitle);
    ASSERT_EQ(channel.items.size(), 1u);
    EXPECT_EQ(channel.items[0]->itemTitle, test.expectedTitle);
    EXPECT_EQ(channel.items[0]->itemLink, test.expectedLink);
  }
  // A label that no decoder knows, and windows-1250, make the parse return -1.
  for (const char* unknown : {"x-no-such-encoding", "windows-1250"}) {
    CRSSChannelInfo channel;
    EXPECT_EQ(channel.ParseRssFile(file(declaredFeed(unknown, "a\x81z"))), -1) << unknown;
  }
}

TEST_F(RssParseTest, EveryWebLabelReachesItsDecoder) {
  struct Group {
    std::vector<std::string> labels;
    std::string bytes;
    std::string expected;
  };
  const std::vector<Group> groups = {
      {{"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8",
        "x-unicode20utf8"},
       "\xE4\xB8\xAD", "\xE4\xB8\xAD"},
      {{"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
        "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
        "us-ascii", "windows-1252", "x-cp1252"},
       "\x80\x81\xE9", "\xE2\x82\xAC\xC2\x81\xC3\xA9"},
      {{"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599",
        "iso_8859-9", "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"},
       "\x80\x81\xFE", "\xE2\x82\xAC\xC2\x81\xC5\x9F"},
      {{"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"},
       "\x80\xA1\xFF", "\xE2\x82\xAC\xE0\xB8\x81\xEF\xBF\xBD"},
      {{"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j",
        "x-sjis"},
       "\x87\x40~\\", "\xE2\x91\xA0~\\"},
      {{"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}, "\xAD\xA1\xA5\xCB~",
       "\xE2\x91\xA0\xE3\x83\x8B~"},
      {{"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987",
        "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"},
       "\xC7\xD1\x81\x41", "\xED\x95\x9C\xEA\xB0\x82"},
      {{"chinese", "csgb2312", "csiso58gb231280", "gb18030", "gb2312", "gb_2312", "gb_2312-80",
        "gbk", "iso-ir-58", "x-gbk"},
       "\xD6\xD0\x81\x30\x81\x30", "\xE4\xB8\xAD\xC2\x80"},
      {{"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}, "\xA4\xA4", "\xE4\xB8\xAD"},
  };
  // Each label is tried as written and again upper-cased with a space on each side, so label
  // matching must ignore case and surrounding blanks.
  for (const Group& group : groups) {
    for (const std::string& label : group.labels) {
      for (const std::string& written : {label, " " + upper(label) + " "}) {
        SCOPED_TRACE(written);
        CRSSChannelInfo channel;
        ASSERT_EQ(channel.ParseRssFile(file(declaredFeed(written, group.bytes))), 0);
        EXPECT_EQ(channel.name, group.expected);
      }
    }
  }
}

TEST_F(RssParseTest, ReferencesAreReadWhereXmlReadsThem) {
  struct Case {
    const char* name;
    std::string prolog;   // before the rss element
    std::string channel;  // inside the channel element, before its title
    std::string title;    // the channel's title, as written
    int result;
    std::string expected;  // the channel name when it loads
    std::string url = "http://v/a.mp4";
    std::string expectedUrl = "http://v/a.mp4";
  };
  // A result of -1 marks a refused document; for those, neither the name nor the URL is checked.
  const std::vector<Case> cases = {
      {"CDATA-looking attribute text", "", "<link a=\"<![CDATA[\"/>", "a&nbsp;b", -1, ""},
      {"comment-looking attribute text", "", "<link a='<!--'/>", "a&nbsp;b", -1, ""},
      {"PI-looking attribute text", "", "<link a=\"<?\"/>", "a&nbsp;b", -1, ""},
      {"undeclared reference in an attribute", "", "<link a=\"x&nbsp;\"/>", "t", -1, ""},
      {"references in CDATA, comments and PIs are text", "",
       "<!-- &nbsp; --><?pi &nbsp;?><link a='\"&amp;'/>", "<![CDATA[&nbsp;]]>", 0, "&nbsp;"},
      {"a quoted '>' in the DOCTYPE does not end it",
       "<!DOCTYPE rss [<!ENTITY x \"]>&nbsp;\"><!-- > -->]>", "", "t", 0, "t"},
      {"an entity the DOCTYPE declares is still undeclared",
       "<!DOCTYPE rss [<!ENTITY x \"y\">]>", "", "&x;", -1, ""},
      {"long character references", "", "", "&#x0000000000041;&#0000000000000066;", 0, "AB"},
      {"references to NUL and other non-characters are dropped", "", "",
       "a&#0;b&#x1;c&#xFFFE;d&#xD800;e&#x110000;f&#99999999999999999999;g&#x9;h", 0,
       "abcdefg\th"},
      {"in an attribute too", "", "", "t", 0, "t", "http://v/a&#0;b.mp4", "http://v/ab.mp4"},
      {"an empty decimal reference", "", "", "&#;", -1, ""},
      {"an empty hexadecimal reference", "", "", "&#x;", -1, ""},
      {"an upper-case X", "", "", "&#X41;", -1, ""},
      {"a reference without its semicolon", "", "", "&amp", -1, ""},
      {"an attribute value never closed", "", "<link a=\"x&amp;", "t", -1, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The prolog goes before rss, the extra markup before the channel title, and the case's URL
    // becomes the single enclosure.
    std::string text = "<?xml version=\"1.0\"?>" + test.prolog + "<rss version=\"2.0\"><channel>" +
                       test.channel + "<title>" + test.title + "</title><item><enclosure url=\"" +
                       test.url + "\"/></item></channel></rss>";
    CRSSChannelInfo channel;
    ASSERT_EQ(channel.ParseRssFile(file(text)), test.result);
    if (test.result != 0) continue;
    EXPECT_EQ(channel.name, test.expected);
    ASSERT_EQ(channel.items.size(), 1u);
    EXPECT_EQ(channel.items[0]->itemUrl, test.expectedUrl);
  }
}

TEST_F(RssParseTest, EnclosureLengthIsReadPastBlanks) {
  // Blanks around the number are skipped and reading stops at the first other character, so "12
  // MB" gives 12; empty or non-numeric text gives 0.
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"52428800", 52428800},      {" 52428800", 52428800}, {"52428800 ", 52428800},
      {"\t\n 52428800\r\n", 52428800}, {"12 MB", 12},        {"", 0},
      {"  ", 0},                   {"abc", 0},
  };
  for (const auto& [length, size] : cases) {
    SCOPED_TRACE("\"" + length + "\"");
    CRSSChannelInfo channel;
    ASSERT_EQ(channel.ParseRssFile(file(lp::test::rssDocument(
                  "T", {{"a", "http://v/a.mp4", "", length}}))),
              0);
    ASSERT_EQ(channel.items.size(), 1u);
    EXPECT_EQ(channel.items[0]->itemSize, size);
  }
}

// A feed or OPML file is read only within its bounds: its size, the memory its parse could
// take, and for a feed the number of its items. One past a bound is refused and named with
// its size on stderr; one at the bound is read.
TEST_F(RssParseTest, FilesPastTheirBoundsAreRefusedWithTheirSizeNamed) {
  const std::string head = "<rss version=\"2.0\"><channel><title>T</title><item><enclosure url=\"http://v/a.mp4\"/>"
                           "<description>";
  const std::string tail = "</description></item></channel></rss>";
  // A feed of exactly `bytes` bytes, nearly all of it one episode's description.
  auto feedOfSize = [&](size_t bytes) { return head + std::string(bytes - head.size() - tail.size(), 'x') + tail; };
  auto items = [](size_t count) {
    std::string text = "<rss version=\"2.0\"><channel><title>T</title>";
    for (size_t i = 0; i < count; ++i) text += "<item><enclosure url=\"http://v/" + std::to_string(i) + ".mp4\"/></item>";
    return text + "</channel></rss>";
  };
  std::string elements = "<rss version=\"2.0\"><channel>";
  // Two million empty <a/> elements at 4 bytes each make about 8 000 000 bytes. This case expects
  // a refusal for the memory its parse could take.
  for (int i = 0; i < 2000000; ++i) elements += "<a/>";
  elements += "</channel></rss>";
  const auto feedBytes = static_cast<size_t>(kMaxFeedFileBytes);
  // An OPML body of kMaxFeedFileBytes spaces plus its tags is past the size bound.
  const std::string opml = "<opml><body>" + std::string(feedBytes, ' ') + "</body></opml>";
  struct Case {
    const char* name;
    std::string text;
    bool opml;
    size_t episodes;  // read; 0 when refused
    std::string told;
  };
  const std::vector<Case> cases = {
      {"at the size bound", feedOfSize(feedBytes), false, 1, ""},
      {"past the size bound", feedOfSize(feedBytes + 1), false, 0, std::to_string(feedBytes + 1) + " bytes"},
      {"an OPML file past the size bound", opml, true, 0, std::to_string(opml.size()) + " bytes"},
      {"elements whose tree would be too large", elements, false, 0,
       std::to_string(elements.size()) + " bytes, whose parse could take"},
      {"the most items", items(kMaxFeedItems), false, kMaxFeedItems, ""},
      {"one item too many", items(kMaxFeedItems + 1), false, 0, std::to_string(kMaxFeedItems + 1) + " episodes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = file(c.text);
    testing::internal::CaptureStderr();
    CRSSChannelInfo channel;
    // OPML cases go through SniffFeedFileType, which is expected not to report .opml for a refused
    // file; feed cases go through ParseRssFile.
    const bool read = c.opml ? CRSSMamager::SniffFeedFileType(path) == ".opml" : channel.ParseRssFile(path) == 0;
    const std::string told = testing::internal::GetCapturedStderr();
    // read is true only for feed cases that load some episodes.
    EXPECT_EQ(read, c.episodes > 0 && !c.opml);
    EXPECT_EQ(channel.items.size(), c.episodes);
    if (c.told.empty()) {
      EXPECT_EQ(told, "");
    } else {
      // Stderr must name the path and the size, in bytes or episodes, that was over the bound.
      EXPECT_NE(told.find("the feed file " + path + " was refused: " + c.told), std::string::npos) << told;
    }
  }
}
