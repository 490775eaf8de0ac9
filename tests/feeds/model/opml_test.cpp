/*
 * Tests OPML import and export and feed-file sniffing in CRSSMamager, using a local FeedServer and
 * the folders of the StoreTest fixture. OpmlTest writes OPML bodies to list.opml and serves small
 * RSS documents with one episode each. It reads the subscribed URLs back as a set, so channel
 * order does not matter. Import results are checked through the channel list, the
 * already-subscribed and not-added text lists, and the files left in the feeds folder.
 */
#include "feed_server.h"
#include "store_fixture.h"

#include <set>

namespace fs = std::filesystem;
using namespace lp::feeds;
using lp::test::StoreTest;

namespace {

class OpmlTest : public StoreTest {
 protected:
  // Wraps body in a fixed OPML declaration, head and body element, and returns the path; each call
  // overwrites the same file.
  std::string opml(const std::string& body) {
    std::string path = (folder.path() / "list.opml").string();
    lp::test::writeText(path, "<?xml version=\"1.0\"?><opml version=\"1.0\"><head/><body>" + body +
                                  "</body></opml>");
    return path;
  }
  std::set<std::string> urls(CRSSMamager& manager) {
    std::set<std::string> out;
    for (int i = 0; i < manager.GetChannelCount(); ++i) out.insert(manager.GetChannel(i)->url);
    return out;
  }
  void serve(const std::string& name) {
    server.put("/" + name + ".xml", lp::test::rssDocument(name, {{"one", "http://v/" + name + ".mp4"}}));
  }

  lp::test::FeedServer server;
};

}  // namespace

TEST_F(OpmlTest, ImportsNestedOutlinesAndListsWhatItSkipped) {
  for (const char* name : {"A", "B", "C", "D"}) serve(name);
  server.put("/atom.xml", "<feed xmlns=\"http://www.w3.org/2005/Atom\"/>");
  CRSSMamager manager(FeedRole::MainProgram, settings);
  // D is subscribed before the import, so its outline in the OPML counts as already subscribed.
  ASSERT_EQ(manager.SubscribeUrl(server.url("/D.xml")), 0);
  // The outlines cover nesting inside a group, attribute names in other letter cases (XMLURL,
  // Url), a second URL attribute on one outline, a repeat of C, a late D, a missing file, an Atom
  // document and an ftp URL.
  std::string file = opml(
      "<outline text=\"Group\">"
      "  <outline text=\"Text A\" title=\"Title A\" XMLURL=\"" + server.url("/A.xml") + "\"/>"
      "  <outline title=\"B\" htmlUrl=\"" + server.url("/C.xml") + "\" Url=\"" + server.url("/B.xml") + "\"/>"
      "</outline>"
      "<outline title=\"Twice\" xmlUrl=\"" + server.url("/C.xml") + "\" url=\"" + server.url("/C.xml") + "\"/>"
      "<outline xmlUrl=\"" + server.url("/D.xml") + "\" title=\"Late title\"/>"
      "<outline title=\"Missing\" xmlUrl=\"" + server.url("/gone.xml") + "\"/>"
      "<outline title=\"Atom\" xmlUrl=\"" + server.url("/atom.xml") + "\"/>"
      "<outline title=\"Ftp\" xmlUrl=\"ftp://127.0.0.1/x.xml\"/>");
  EXPECT_EQ(manager.ImportOpmlAndSave(file), 0);
  // B is taken from its Url attribute, not from the htmlUrl pointing at C; C itself comes from the
  // Twice outline.
  EXPECT_EQ(urls(manager), (std::set<std::string>{server.url("/A.xml"), server.url("/B.xml"),
                                                  server.url("/C.xml"), server.url("/D.xml")}));
  // Twice, whose second URL attribute repeats C, is named by its title. D, whose title attribute
  // follows xmlUrl, is named by its URL. Each entry ends with CRLF.
  EXPECT_EQ(manager.AlreadySubscribedList(), "Twice\r\n" + server.url("/D.xml") + "\r\n");
  // The missing file, the Atom document and the ftp URL are each listed by URL, yet the import as
  // a whole still returns 0.
  EXPECT_EQ(manager.NotAddedList(), server.url("/gone.xml") + "\r\n" + server.url("/atom.xml") +
                                        "\r\nftp://127.0.0.1/x.xml\r\n");
  // The index holds one entry for each of the four channels, and the feeds folder holds only
  // channel folders and the two channel info files.
  EXPECT_EQ(index().size(), 4u);
  for (auto& entry : fs::directory_iterator(feeds))
    EXPECT_TRUE(entry.is_directory() || entry.path().filename() == kChannelInfoFileName ||
                entry.path().filename() == kChannelInfoCopyFileName)
        << entry.path();
}

TEST_F(OpmlTest, AFileThatIsNotOpmlImportsNothing) {
  CRSSMamager manager(FeedRole::MainProgram, settings);
  std::string junk = (folder.path() / "junk.opml").string();
  lp::test::writeText(junk, "not xml <");
  // Text that does not parse returns -1 and saves nothing. A well-formed opml with no body returns
  // 0, saves the empty list and adds no channel.
  EXPECT_EQ(manager.ImportOpmlAndSave(junk), -1);
  EXPECT_FALSE(fs::exists(feeds + "/channelInfo.xml"));
  lp::test::writeText(junk, "<opml><head/></opml>");
  EXPECT_EQ(manager.ImportOpmlAndSave(junk), 0);
  EXPECT_TRUE(fs::exists(feeds + "/channelInfo.xml"));
  EXPECT_EQ(manager.GetChannelCount(), 0);
}

TEST_F(OpmlTest, ExportedListsImportAgain) {
  for (const char* name : {"A", "B"}) serve(name);
  std::string exported = (folder.path() / "out.opml").string();
  {
    CRSSMamager manager(FeedRole::MainProgram, settings);
    ASSERT_EQ(manager.SubscribeUrl(server.url("/A.xml")), 0);
    ASSERT_EQ(manager.SubscribeUrl(server.url("/B.xml")), 0);
    // Emptying the second channel's link makes the export write an empty htmlUrl attribute, which
    // is checked below.
    manager.GetChannel(1)->link.clear();
    ASSERT_EQ(manager.ExportOpml(exported), 0);
    // Exporting into a folder that does not exist returns -1.
    EXPECT_EQ(manager.ExportOpml((folder.path() / "missing" / "x.opml").string()), -1);
  }
  std::string text = lp::test::readText(exported);
  // The exported outlines are grouped under one outline titled userDefineOpml, and the file sniffs
  // as OPML.
  EXPECT_NE(text.find("<outline title=\"userDefineOpml\">"), std::string::npos);
  EXPECT_NE(text.find("htmlUrl=\"\""), std::string::npos);
  EXPECT_EQ(CRSSMamager::SniffFeedFileType(exported), ".opml");

  // A copy of the settings with its own folder gives a fresh store, so the import starts with no
  // channels.
  lp::test::FakeFeedSettings other = settings;
  other.folder = (folder.path() / "Other").string();
  CRSSMamager fresh(FeedRole::MainProgram, other);
  EXPECT_EQ(fresh.ImportOpmlAndSave(exported), 0);
  EXPECT_EQ(urls(fresh), (std::set<std::string>{server.url("/A.xml"), server.url("/B.xml")}));
  EXPECT_EQ(fresh.NotAddedList(), "");
}

TEST_F(OpmlTest, TellsFeedsFromOpmlFiles) {
  // An RSS document sniffs as .xml and an opml root as .opml; Atom and plain text give an empty
  // string.
  const std::pair<std::string, std::string> cases[] = {
      {lp::test::rssDocument("T", {}), ".xml"},
      {"<opml><body/></opml>", ".opml"},
      {"<feed xmlns=\"http://www.w3.org/2005/Atom\"/>", ""},
      {"plain text", ""},
  };
  for (const auto& [text, kind] : cases) {
    std::string path = (folder.path() / "file.any").string();
    lp::test::writeText(path, text);
    EXPECT_EQ(CRSSMamager::SniffFeedFileType(path), kind) << text;
  }
}

// A channel whose folder cannot be made (its path would be too long here) is listed as not
// added, and the import goes on with the next feed.
TEST_F(OpmlTest, AFeedWhoseFolderCannotBeMadeIsListedAndTheImportGoesOn) {
  std::string deep = folder.path().string();
  while (deep.size() < 4040) deep += "/" + std::string(std::min<size_t>(200, 4040 - deep.size()), 'd');
  ASSERT_TRUE(fs::create_directories(deep));
  lp::test::FakeFeedSettings deepSettings = settings;
  deepSettings.folder = deep;
  // This feed's channel title is 100 characters, and inside the deep folder that channel's folder
  // cannot be made; B's folder can.
  server.put("/long.xml", lp::test::rssDocument(std::string(100, 'L'), {{"one", "http://v/l.mp4"}}));
  serve("B");
  CRSSMamager manager(FeedRole::MainProgram, deepSettings);
  std::string file = opml("<outline title=\"Long\" xmlUrl=\"" + server.url("/long.xml") + "\"/>"
                          "<outline title=\"B\" xmlUrl=\"" + server.url("/B.xml") + "\"/>");
  EXPECT_EQ(manager.ImportOpmlAndSave(file), 0);
  EXPECT_EQ(urls(manager), (std::set<std::string>{server.url("/B.xml")}));
  EXPECT_EQ(manager.NotAddedList(), server.url("/long.xml") + "\r\n");
  // Subscribing the same feed directly also fails with -1 and adds no channel. The listing below
  // shows no folder is left for it.
  EXPECT_EQ(manager.SubscribeUrl(server.url("/long.xml")), -1);
  EXPECT_EQ(manager.GetChannelCount(), 1);
  std::set<std::string> left;
  for (auto& entry : fs::directory_iterator(deep)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"B", kChannelInfoFileName, kChannelInfoCopyFileName}));
}
