/*
 * Tests the helpers that turn channel names, episode titles and URLs into file and folder names.
 * Most tests walk a table of input and expected output. Reserved device names get a leading _,
 * disallowed and control characters become _, leading dots collapse to one _, and long names are
 * cut on a character boundary. CreateSavedFolder runs against a real temporary folder because it
 * numbers names that are already taken.
 */
#include "feeds/feed_names.h"
#include "feeds/records.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace lp::feeds;

// Only exact device names, with or without an extension, get the prefix: COM1 does, while COM0,
// LPT10 and console do not. Surrounding spaces are trimmed.
TEST(FeedNames, SanitizesNamesForTheDisk) {
  const std::pair<const char*, const char*> cases[] = {
      {" a/b:c? ", "a_b_c_"}, {"con", "_con"},         {"CON.txt", "_CON.txt"},
      {"console", "console"}, {"COM1", "_COM1"},        {"COM0", "COM0"},
      {"LPT10", "LPT10"},     {"clock$", "_clock$"},    {"<x|y>*\"", "_x_y___"}, {"a\nb\x01", "a_b_"},
  };
  for (auto [input, expected] : cases) EXPECT_EQ(SanitizeFileName(input), expected) << input;
}

TEST(FeedNames, ChannelFoldersAreFreshDirectChildren) {
  lp::test::TempFolder parent;
  std::string root = parent.path().string();
  fs::create_directory(parent.path() / "MyFeed");
  fs::create_directory(parent.path() / "MyFeed(1)");
  std::ofstream(parent.path() / "Plain");
  const std::string longName = std::string(98, 'a') + "\xC3\xA9\xC3\xA9";  // 102 bytes
  // The cases run in order against one parent, so the empty and dot-only names share the base _
  // and take (1) to (4) in turn. An existing file named Plain also forces a suffix. The long name
  // is cut on a character boundary: 98 bytes plus the first two-byte character makes 100, and
  // adding the second would make 102.
  const std::pair<std::string, std::string> cases[] = {
      {"MyFeed", "MyFeed(2)"}, {"???", "___"}, {"   ", "_"},  {"", "_(1)"},
      {".", "_(2)"},           {"..", "_(3)"}, {"...", "_(4)"}, {"Plain", "Plain(1)"},
      // No hidden folders: the leading dots become one "_".
      {"../../escape", "__.._escape"}, {".hidden", "_hidden"}, {" ..x. ", "_x."},
      {longName, std::string(98, 'a') + "\xC3\xA9"},
  };
  for (const auto& [name, folder] : cases) {
    CRSSChannelInfo channel;
    channel.name = name;
    EXPECT_EQ(CreateSavedFolder(channel, root), root + "/" + folder) << name;
    EXPECT_EQ(channel.savedFolder, root + "/" + folder);
    EXPECT_TRUE(fs::is_directory(root + "/" + folder));
  }
  CRSSChannelInfo orphan;
  orphan.name = "x";
  // With a missing parent, nothing is created and savedFolder stays empty.
  EXPECT_EQ(CreateSavedFolder(orphan, root + "/missing"), "");
  EXPECT_EQ(orphan.savedFolder, "");
}

TEST(FeedNames, ExtensionsAndVideoTypes) {
  // The extension keeps its case and loses the query string; a URL without a dot comes back whole.
  EXPECT_EQ(GetUrlExtension("http://a/episode.MP4?x=1"), ".MP4");
  EXPECT_TRUE(IsVideoExtension(GetUrlExtension("http://a/episode.MP4?x=1")));
  EXPECT_TRUE(IsVideoExtension(GetUrlExtension("http://a/show.dvr-ms")));
  EXPECT_FALSE(IsVideoExtension(GetUrlExtension("http://a/show.mp3")));
  EXPECT_EQ(GetUrlExtension("noextension"), "noextension");
  EXPECT_FALSE(IsVideoExtension(GetUrlExtension("")));
}

TEST(FeedNames, EpisodeBaseNames) {
  // Base names are cut to 44 bytes. An empty title and one of 251 bytes both fall back to userDef.
  // Inner spaces are kept, and control characters and DEL become _.
  const std::pair<std::string, std::string> cases[] = {
      {"", "userDef"},
      {std::string(251, 'x'), "userDef"},
      {std::string(45, 'x'), std::string(44, 'x')},
      // A two-byte character across byte 44 is dropped whole.
      {std::string(43, 'x') + "\xC3\xA9z", std::string(43, 'x')},
      {" a:b ", " a_b "},
      {"a\r\nb\tc\x7F", "a__b_c_"},
      // No hidden files: the leading dots become one "_".
      {".", "_"},
      {"..", "_"},
      {"../../evil", "__.._evil"},
      {".hidden.", "_hidden."},
  };
  for (const auto& [title, base] : cases) EXPECT_EQ(MakeItemFileBaseName(title), base) << title;
}

TEST(FeedNames, FeedFileNamesNeverNameTheStoresOwnFiles) {
  // A name is taken from the last URL segment only when it ends in .xml, has no query, is neither
  // hidden nor empty before the extension, and matches no store file name in any case; otherwise
  // kDefaultRssFileName is used. The second argument adds one more reserved name, here the
  // picture's.
  const std::pair<const char*, const char*> cases[] = {
      {"http://a/news.xml", "news.xml"},
      {"http://a/NEWS.XML  ", "NEWS.XML"},
      {"http://a/feed", kDefaultRssFileName},
      {"http://a/feed.xml?x=1", kDefaultRssFileName},
      {"http://a/channel.xml", kDefaultRssFileName},
      {"http://a/ChannelInfo.xml", kDefaultRssFileName},
      {"http://a/TmpChannel.xml", kDefaultRssFileName},
      {"http://a/.xml", kDefaultRssFileName},
      {"http://a/.hidden.xml", kDefaultRssFileName},
      {"http://a/b\\..\\x.xml", kDefaultRssFileName},
  };
  for (auto [url, name] : cases) EXPECT_EQ(RssFileNameFromUrl(url), name) << url;
  EXPECT_EQ(RssFileNameFromUrl("http://a/pic.xml", "pic.xml"), kDefaultRssFileName);
}

TEST(FeedNames, PictureNamesKeepOnlyPictureExtensions) {
  // The extension is lower-cased and must be a picture type; anything else becomes .jpg.
  EXPECT_EQ(ChannelImageName("http://a/logo.PNG?size=2"), "channelImage.png");
  EXPECT_EQ(ChannelImageName("http://a/logo.jpeg"), "channelImage.jpeg");
  EXPECT_EQ(ChannelImageName("http://a/channel.xml"), "channelImage.jpg");
  EXPECT_EQ(ChannelImageName("http://a/logo"), "channelImage.jpg");
}
