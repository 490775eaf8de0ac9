// Episode selection over real feed files, as a table of the selection's cases.
#include "feed_tray/select_episodes.h"

#include "feed_fixtures.h"
#include "run_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using lp::feeds::CRSSChannelInfo;
using lp::feeds::CRSSItemInfo;
using lp::feeds::ItemPtr;
using namespace lp::feedtray;

namespace {

// An item already in the channel before selection, with its status and protect values as stored.
struct Known {
  std::string url;
  std::string date;  // stored form
  int state = 0;
  int protect = 0;
  bool file = false;  // has a downloaded file in the channel folder
};

// An item of the feed file written for the case.
struct Fresh {
  std::string url;
  std::string date;  // RFC 822, or "" for none
};

// result is SelectEpisodes' return value. In every case below, -1 comes with no downloads and 0
// with some.
struct Case {
  const char* name;
  std::vector<Known> known;
  std::vector<Fresh> fresh;
  SelectionSettings settings;
  int result;
  std::vector<std::string> downloads;
  std::vector<std::string> order;      // the channel's URLs afterwards
  std::vector<std::string> filesGone;  // known URLs whose files were deleted
};

using lp::test::feedDate;
// Enclosures need a video extension to count as episodes.
std::string video(const std::string& name) { return name + ".mp4"; }
// The helper strips the four-character ".mp4" that video() added, so comparisons use bare names.
std::string name(const std::string& url) { return url.substr(0, url.size() - 4); }
// The helper builds the store's date form for day d. Only days 1 to 9 fit the fixed "0" prefix,
// and the cases use 1 to 6.
std::string stored(int d) { return "2024/01/0" + std::to_string(d) + " 10:00:00"; }

// New items go before known ones, newest first. In the undated known-channel case, the feed's
// order is kept. In the trim case, u4 and u1 lose their files while u3 stays because it is in
// state 8 and u2 stays because it is protected.
const Case kCases[] = {
    {"same-date feed merged by URL",
     {{"u1", stored(5)}},
     {{"u1", feedDate(5)}, {"u2", feedDate(5)}},
     {1, 0, 5},
     -1,
     {},
     {"u1", "u2"}},
    {"undated feed of a known channel",
     {{"u1", ""}},
     {{"u2", ""}, {"u1", ""}},
     {1, 0, 5},
     -1,
     {},
     {"u2", "u1"}},
    {"undated feed of a new channel is new",
     {},
     {{"u1", ""}, {"u2", ""}},
     {1, 0, 5},
     0,
     {"u1", "u2"},
     {"u1", "u2"}},
    {"republished episode is not taken again",
     {{"u1", stored(1), 2}},
     {{"u1", feedDate(3)}, {"u0", feedDate(4)}},
     {1, 0, 5},
     0,
     {"u0"},
     {"u0", "u1"}},
    {"new episode older than the newest known is never chosen",
     {{"u5", stored(5)}},
     {{"u6", feedDate(6)}, {"u3", feedDate(3)}},
     {1, 0, 5},
     0,
     {"u6"},
     {"u6", "u5", "u3"}},
    {"newest only among three new",
     {{"u1", stored(1)}},
     {{"u2", feedDate(2)}, {"u4", feedDate(4)}, {"u3", feedDate(3)}},
     {0, 0, 5},
     0,
     {"u4"},
     {"u4", "u3", "u2", "u1"}},
    {"all new ones",
     {{"u1", stored(1)}},
     {{"u2", feedDate(2)}, {"u3", feedDate(3)}},
     {1, 0, 5},
     0,
     {"u3", "u2"},
     {"u3", "u2", "u1"}},
    {"trim keeps the two newest, protected and converting beyond",
     {{"u1", stored(1), 2, 0, true},
      {"u2", stored(2), 2, 1, true},
      {"u3", stored(3), 8, 0, true},
      {"u4", stored(4), 2, 0, true},
      {"u5", stored(5), 2, 0, true},
      {"u6", stored(6), 2, 0, true}},
     {{"u6", feedDate(6)}},
     {1, 1, 2},
     -1,
     {},
     {"u6", "u5", "u3", "u2"},
     {"u4", "u1"}},
    {"a kept number of 0 keeps one",
     {{"u1", stored(1), 2, 0, true}, {"u2", stored(2), 2, 0, true}},
     {{"u2", feedDate(2)}},
     {1, 1, 0},
     -1,
     {},
     {"u2"},
     {"u1"}},
};

class SelectEpisodesTest : public testing::TestWithParam<Case> {
 protected:
  lp::test::TempFolder folder;
  // The time zone is pinned so the conversion between the feed's RFC 822 dates and the zone-less
  // stored dates gives the same day on any machine.
  lp::test::ScopedTimeZone zone{"UTC"};
};

TEST_P(SelectEpisodesTest, ChoosesAsTheRulesSay) {
  const Case& c = GetParam();
  auto channel = std::make_shared<CRSSChannelInfo>("http://f/feed.xml");
  channel->savedFolder = (folder.path() / "Chan").string();
  fs::create_directories(channel->savedFolder);
  std::map<std::string, std::string> files;
  for (const auto& k : c.known) {
    auto item = std::make_shared<CRSSItemInfo>();
    item->itemUrl = video(k.url);
    item->itemPubDate = k.date;
    item->itemStatus = k.state;
    item->itemProtect = k.protect;
    item->channelFolder = channel->savedFolder;
    if (k.file) {
      item->itemVideoPath = channel->savedFolder + "/" + k.url + ".mp4";
      std::ofstream(item->itemVideoPath) << "video";
      files[k.url] = item->itemVideoPath;
    }
    channel->items.push_back(item);
  }
  std::vector<lp::test::FeedItem> feedItems;
  // Each feed item's title is its bare name and its enclosure is the name plus .mp4.
  for (const auto& f : c.fresh) feedItems.push_back({f.url, video(f.url), f.date});
  std::string feed = (folder.path() / "feed.xml").string();
  lp::test::writeText(feed, lp::test::rssDocument("Chan", feedItems));

  std::vector<ItemPtr> downloads;
  EXPECT_EQ(SelectEpisodes(*channel, feed, downloads, c.settings), c.result);
  std::vector<std::string> chosen, order;
  for (const auto& item : downloads) chosen.push_back(name(item->itemUrl));
  for (const auto& item : channel->items) order.push_back(name(item->itemUrl));
  EXPECT_EQ(chosen, c.downloads);
  EXPECT_EQ(order, c.order);
  for (const auto& [url, path] : files) {
    bool gone = std::find(c.filesGone.begin(), c.filesGone.end(), url) != c.filesGone.end();
    EXPECT_EQ(fs::exists(path), !gone) << url;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectEpisodesTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(SelectEpisodes, AFeedThatDoesNotParseLeavesTheChannel) {
  lp::test::TempFolder folder;
  CRSSChannelInfo channel("http://f/feed.xml");
  auto item = std::make_shared<CRSSItemInfo>();
  item->itemUrl = "u1";
  channel.items.push_back(item);
  std::string feed = (folder.path() / "feed.xml").string();
  // The document is never closed, and &nbsp; is not an XML entity, so the feed cannot parse.
  lp::test::writeText(feed, "<rss version=\"2.0\"><channel><title>&nbsp;</title>");
  std::vector<ItemPtr> downloads;
  EXPECT_EQ(SelectEpisodes(channel, feed, downloads, {}), -1);
  ASSERT_EQ(channel.items.size(), 1u);
  // The channel keeps the very same item pointer, so a feed that fails to parse changes nothing.
  EXPECT_EQ(channel.items[0], item);
  EXPECT_TRUE(downloads.empty());
}

}  // namespace
