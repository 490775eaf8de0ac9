// RSS 2.0 reading and the merge of a new download into a channel.
#include "feed_xml.h"
#include "feeds/feed_names.h"
#include "feeds/internet_date.h"
#include "feeds/records.h"
#include "feeds/rss_parse.h"
#include "platform/private_files.h"
#include "text.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace lp::feeds {

namespace {

using text::trim;

// Only ASCII capitals are changed. Other bytes, including those of multi-byte UTF-8 characters,
// pass through unchanged.
std::string lower(std::string text) {
  for (char& ch : text)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  return text;
}

// field is left as it was when no element with that name is found.
bool readFirst(const pugi::xml_document& doc, const char* name, std::string& field) {
  pugi::xml_node node = xml::firstElement(doc, name);
  if (!node) return false;
  field = xml::allText(node);
  return true;
}

// An "image" element's "url" child comes first, then the image element's own text. Failing those,
// the "href" attribute of "itunes:image" is used, with the attribute name matched without regard
// to case and the last such attribute winning. When no URL is found, the channel keeps its earlier
// imageUrl.
void ParseRssImage(const pugi::xml_document& doc, CRSSChannelInfo& channel) {
  std::string url;
  if (pugi::xml_node image = xml::firstElement(doc, "image")) {
    pugi::xml_node child = image.child("url");
    url = child ? xml::allText(child) : xml::allText(image);
  } else if (pugi::xml_node itunes = xml::firstElement(doc, "itunes:image")) {
    for (pugi::xml_attribute attribute : itunes.attributes())
      if (strcasecmp(attribute.name(), "href") == 0) url = attribute.value();
  }
  // Only the URL: the picture's file name is chosen when it is downloaded.
  if (!url.empty()) channel.image.imageUrl = xml::forwardSlashes(url);
}

// Reads the items; false for a feed of more than kMaxFeedItems, which is named with its count
// on stderr and in the system log.
bool ParseRssItems(const pugi::xml_document& doc, CRSSChannelInfo& channel, const std::string& path) {
  std::unordered_set<std::string> seen;
  auto self = channel.weak_from_this();
  // Every "item" element in document order, at any depth.
  std::vector<pugi::xml_node> nodes;
  struct Walker : pugi::xml_tree_walker {
    std::vector<pugi::xml_node>* out;
    bool for_each(pugi::xml_node& n) override {
      if (n.type() == pugi::node_element && std::strcmp(n.name(), "item") == 0) out->push_back(n);
      return true;
    }
  } walker;
  walker.out = &nodes;
  // traverse is not a const member. The walker only reads the nodes.
  const_cast<pugi::xml_document&>(doc).traverse(walker);
  // The size check comes before any item is built.
  if (nodes.size() > kMaxFeedItems) {
    lp::files::reportSetAside("the feed file " + path + " was refused: " + std::to_string(nodes.size()) +
                              " episodes, more than the " + std::to_string(kMaxFeedItems) + " read");
    return false;
  }

  for (const pugi::xml_node& itemNode : nodes) {
    auto item = std::make_shared<CRSSItemInfo>();
    if (pugi::xml_node title = itemNode.child("title")) item->itemTitle = xml::allText(title);
    if (pugi::xml_node link = itemNode.child("link")) item->itemLink = xml::allText(link);
    pugi::xml_node date = itemNode.child("pubDate");
    if (!date) date = itemNode.child("pubdate");
    if (date) item->itemPubDate = FormatPubDate(CInternetDate(xml::allText(date)).GetTime());
    if (pugi::xml_node description = itemNode.child("description"))
      item->itemDescription = xml::allText(description);
    if (pugi::xml_node enclosure = itemNode.child("enclosure")) {
      for (pugi::xml_attribute attribute : enclosure.attributes()) {
        if (std::strcmp(attribute.name(), "url") == 0) {
          item->itemUrl = xml::forwardSlashes(attribute.value());
        } else if (std::strcmp(attribute.name(), "length") == 0) {
          // Publishers pad the number with blanks now and then.
          std::string length = trim(attribute.value());
          int64_t size = 0;
          // Digits are read up to the first character that is not a digit. For example, "1200 kb"
          // gives 1200 and "abc" gives 0. Reading stops before size could pass INT64_MAX when
          // multiplied by 10, and any digits after that point are dropped.
          for (auto digit = length.begin();
               digit != length.end() && std::isdigit(static_cast<unsigned char>(*digit)) &&
               size < INT64_MAX / 10;
               ++digit)
            size = size * 10 + (*digit - '0');
          item->itemSize = size;
        } else if (std::strcmp(attribute.name(), "type") == 0) {
          item->itemType = attribute.value();
        }
      }
    }
    // Only the URL's extension decides whether an item starts as new or as not a video.
    item->itemStatus = IsVideoExtension(GetUrlExtension(item->itemUrl)) ? kItemNew : kItemNotVideo;
    item->itemDownloadedSize = 0;
    item->itemDownloadedPercent = 0;
    item->itemProtect = 0;
    // weak_from_this is empty when the channel is not held by a shared_ptr. Items then have no
    // owner.
    item->owner = self;
    if (seen.insert(lower(item->itemUrl)).second) channel.items.push_back(std::move(item));
  }
  return true;
}

}  // namespace

bool CheckRssVersion(const pugi::xml_document& doc, const std::string& version) {
  // The version attribute must equal the given text exactly, so "2.00" does not match "2.0".
  pugi::xml_node rss = doc.document_element().name() == std::string("rss")
                           ? doc.document_element()
                           : xml::firstElement(doc, "rss");
  if (!rss) return false;
  pugi::xml_attribute attribute = rss.attribute("version");
  return attribute && version == attribute.value();
}

bool IsRssVersion(const std::string& path, const std::string& version) {
  try {
    pugi::xml_document doc;
    return xml::loadFeedFile(path, doc) && CheckRssVersion(doc, version);
  } catch (...) {
    return false;
  }
}

// Returns -1 when the file does not load or the feed is refused, and -2 on an exception. A feed
// that is not RSS 2.0 returns 0 with no items and the channel texts unchanged. Callers check the
// version first.
int CRSSChannelInfo::ParseRssFile(const std::string& path) {
  DeleteAllItems();
  try {
    pugi::xml_document doc;
    if (!xml::loadFeedFile(path, doc)) return -1;
    if (!CheckRssVersion(doc, "2.0")) return 0;
    // A refused feed leaves the channel's texts as they were.
    if (!ParseRssItems(doc, *this, path)) {
      DeleteAllItems();
      return -1;
    }
    // The update time is set only for a feed that was read.
    SetUpdateTimeNow();
    readFirst(doc, "title", name);
    readFirst(doc, "link", link);
    readFirst(doc, "description", description);
    ParseRssImage(doc, *this);
    return 0;
  } catch (...) {
    DeleteAllItems();
    return -2;
  }
}

// Returns -1 without change while any item is downloading, or when the new file cannot be read. An
// item whose trimmed URL is already known keeps its old record and status, except that a failed
// item is set back to new. New URLs are added, and old items are all kept even when the feed has
// dropped them. Example: old {a, b}, new {b, c} gives {c, a, b} before the sort.
int CRSSChannelInfo::RefreshChannel(const std::string& path) {
  if (HasDownloadingItem()) return -1;
  std::vector<ItemPtr> previous;
  previous.swap(items);
  try {
    if (ParseRssFile(path) != 0) {
      items.swap(previous);
      return -1;
    }
    std::unordered_map<std::string, CRSSItemInfo*> known;
    for (const auto& item : previous) known.emplace(trim(item->itemUrl), item.get());
    std::vector<ItemPtr> result;
    result.reserve(items.size() + previous.size());
    for (auto& item : items) {
      auto found = known.find(trim(item->itemUrl));
      if (found == known.end()) {
        result.push_back(std::move(item));
      } else if (found->second->itemStatus == kItemFailed) {
        found->second->itemStatus = kItemNew;
      }
    }
    result.insert(result.end(), previous.begin(), previous.end());
    // Newest first, undated last: the order IsGreaterThan gives for column 2, compared here
    // directly so that a change of the shared column during the sort cannot upset it.
    g_rssItemSortColumn = 2;
    std::stable_sort(result.begin(), result.end(), [](const ItemPtr& a, const ItemPtr& b) {
      return a->itemPubDate > b->itemPubDate;
    });
    items.swap(result);
  } catch (...) {
    // Nothing the channel held is lost.
    items.swap(previous);
  }
  // Also 0 when an exception restored the previous items.
  return 0;
}

}  // namespace lp::feeds
