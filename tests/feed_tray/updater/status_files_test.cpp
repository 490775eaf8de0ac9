// The record formats of the status files.
#include "feed_tray/status_files.h"

#include <gtest/gtest.h>

using namespace lp::feedtray;
using lp::feeds::CRSSItemInfo;

namespace {

std::shared_ptr<DownloadEntry> entry(const std::string& url, int state, const std::string& path,
                                     float percent = 0, int64_t size = 0) {
  auto item = std::make_shared<CRSSItemInfo>();
  item->itemUrl = url;
  item->itemStatus = state;
  item->itemVideoPath = path;
  item->itemDownloadedPercent = percent;
  item->itemSize = size;
  item->channelFolder = "/feeds/News0012";
  return std::make_shared<DownloadEntry>(item);
}

TEST(StatusFiles, PercentagesAsTheStreamWritesThem) {
  // The expected texts follow the stream's default six significant digits without trailing zeros,
  // so 100/3 prints as 33.3333.
  const std::pair<float, const char*> cases[] = {
      {0.0f, "0"}, {12.5f, "12.5"}, {100.0f, "100"}, {100.0f / 3, "33.3333"}, {0.05f, "0.05"}};
  for (auto [value, text] : cases) EXPECT_EQ(PercentText(value), text);
}

TEST(StatusFiles, DownloadRecords) {
  DownloadEntries entries = {entry("http://v/a.mp4", 2, "/feeds/News0012/a.mp4"),
                             entry("http://v/b.mp4", 7, "/feeds/News0012/b.mp4", 12.5f, 52428800000),
                             entry("http://v/c.mp4", 0, ""), entry("http://v/d.txt", 5, ""),
                             entry("http://v/e\nx.mp4", 6, "")};
  // Each record is two CRLF lines: number, URL, state, percent and size separated by tabs, then
  // the video path. Entry c in state 0 is written as 7. Entry e, whose URL holds a newline, gets
  // no record. The size 52428800000 is printed in full.
  EXPECT_EQ(DownloadingText(entries),
            "0012\thttp://v/a.mp4\t2\t\t\r\n/feeds/News0012/a.mp4\r\n"
            "0012\thttp://v/b.mp4\t7\t12.5\t52428800000\r\n/feeds/News0012/b.mp4\r\n"
            "0012\thttp://v/c.mp4\t7\t\t\r\n\r\n"
            "0012\thttp://v/d.txt\t5\t\t\r\n\r\n");
}

TEST(StatusFiles, ConversionRecordsAndResults) {
  auto first = entry("http://v/a.mp4", 2, "/f/a.mp4");
  auto second = entry("http://v/b.mp4", 8, "/f/b.mp4");
  auto failed = entry("http://v/c.mp4", 6, "");
  DownloadEntries entries = {first, second, failed};
  // The entry passed as current shows state 8 and its percentage. Earlier entries show their own
  // state with an empty percentage, and the failed entry is left out. With the last argument true,
  // the current entry shows 2 with no percentage.
  EXPECT_EQ(ConvertProgressText(entries, second.get(), 42, false),
            "0012\thttp://v/a.mp4\t2\t\r\n/f/a.mp4\r\n0012\thttp://v/b.mp4\t8\t42\r\n/f/b.mp4\r\n");
  EXPECT_EQ(ConvertProgressText(entries, second.get(), 42, true),
            "0012\thttp://v/a.mp4\t2\t\r\n/f/a.mp4\r\n0012\thttp://v/b.mp4\t2\t\r\n/f/b.mp4\r\n");
  second->item->itemStatus = 2;
  first->converted = true;
  first->output = "/save/MAS00001.MP4";
  second->converted = true;  // its conversion failed: an empty output
  // With conversion on, each pair is the output then the source URL, and a failed conversion's
  // output line is empty. With it off, each pair is the video path then "no convert". The failed
  // download c appears in neither.
  EXPECT_EQ(VideoNameText(entries, true),
            "/save/MAS00001.MP4\r\nhttp://v/a.mp4\r\n\r\nhttp://v/b.mp4\r\n");
  EXPECT_EQ(VideoNameText(entries, false),
            "/f/a.mp4\r\nno convert\r\n/f/b.mp4\r\nno convert\r\n");
}

}  // namespace
