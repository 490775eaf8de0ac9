// feed_parse FILE: reads a feed file as the feed store does and prints the channel name,
// then one line per episode: title, enclosure URL, publication date as stored, length, type.
#include "feeds/records.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: feed_parse FILE\n");
    return 2;
  }
  auto channel = std::make_shared<lp::feeds::CRSSChannelInfo>();
  int result = channel->ParseRssFile(argv[1]);
  if (result != 0) {
    std::fprintf(stderr, "feed_parse: %s does not load as XML (%d)\n", argv[1], result);
    return 1;
  }
  std::printf("%s\n", channel->name.c_str());
  for (const auto& item : channel->items)
    std::printf("%s\t%s\t%s\t%lld\t%s\n", item->itemTitle.c_str(), item->itemUrl.c_str(),
                item->itemPubDate.c_str(), static_cast<long long>(item->itemSize),
                item->itemType.c_str());
  return 0;
}
