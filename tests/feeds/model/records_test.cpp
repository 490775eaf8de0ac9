/*
 * Tests how two items compare under the sort column set in the global g_rssItemSortColumn, and the
 * list helpers of a channel record. item() builds an item with only its title, status, publication
 * date and size set.
 */
#include "feeds/records.h"

#include <gtest/gtest.h>

using namespace lp::feeds;

namespace {

ItemPtr item(const std::string& title, int status, const std::string& date, int64_t size) {
  auto entry = std::make_shared<CRSSItemInfo>();
  entry->itemTitle = title;
  entry->itemStatus = status;
  entry->itemPubDate = date;
  entry->itemSize = size;
  return entry;
}

}  // namespace

TEST(FeedRecords, ItemOrderByColumn) {
  auto a = item("a", kItemDownloading, "2003/06/10 13:00:00", 10);
  auto b = item("b", kItemTrayDownloading, "", 20);
  struct Case {
    int column;
    bool aAfterB;
    bool bAfterA;
  };
  // Status 1 and 7 share their text, so neither sorts after the other.
  for (Case test : {Case{0, false, true}, Case{1, false, false}, Case{2, true, false},
                    Case{3, false, true}, Case{9, false, false}}) {
    g_rssItemSortColumn = test.column;
    EXPECT_EQ(a->IsGreaterThan(*b), test.aAfterB) << test.column;
    EXPECT_EQ(b->IsGreaterThan(*a), test.bAfterA) << test.column;
    EXPECT_FALSE(a->IsGreaterThan(*a));
  }
  g_rssItemSortColumn = 1;
  // Two further statuses that share their text compare equal in both directions as well.
  EXPECT_FALSE(item("", kItemConvertingOld, "", 0)->IsGreaterThan(*item("", kItemTrayConverting, "", 0)));
  EXPECT_FALSE(item("", kItemTrayConverting, "", 0)->IsGreaterThan(*item("", kItemConvertingOld, "", 0)));
}

TEST(FeedRecords, ListOperations) {
  CRSSChannelInfo channel;
  // An empty channel is never uniform. With two items of equal date and size, column 2 is uniform
  // while column 0, with differing titles, and column 4 are not.
  EXPECT_FALSE(channel.IsColumnUniform(2));
  channel.items = {item("x", 0, "", 1), item("y", 0, "", 1)};
  EXPECT_TRUE(channel.IsColumnUniform(2));
  EXPECT_FALSE(channel.IsColumnUniform(0));
  EXPECT_FALSE(channel.IsColumnUniform(4));
  // Index 2 is past the end: GetItem gives nullptr, and RemoveItemAt still returns 0 with both
  // items kept.
  EXPECT_EQ(channel.GetItem(2), nullptr);
  EXPECT_EQ(channel.RemoveItemAt(2), 0);
  EXPECT_EQ(channel.items.size(), 2u);
  EXPECT_FALSE(channel.HasDownloadingItem());
  channel.items[1]->itemStatus = kItemDownloading;
  EXPECT_TRUE(channel.HasDownloadingItem());
  EXPECT_EQ(channel.RemoveItemAt(0), 0);
  EXPECT_EQ(channel.GetItem(0)->itemTitle, "y");
  channel.userDefXmlName = "/feeds/News/channel.xml";
  // Only the last folder and the file name are kept, joined with forward slashes whichever
  // separator the stored name used; a bare file name gives an empty string.
  EXPECT_EQ(channel.GetRelativeXmlPath(), "/News/channel.xml");
  channel.userDefXmlName = "C:\\Feeds\\News\\channel.xml";
  EXPECT_EQ(channel.GetRelativeXmlPath(), "/News/channel.xml");
  channel.userDefXmlName = "channel.xml";
  EXPECT_EQ(channel.GetRelativeXmlPath(), "");
}
