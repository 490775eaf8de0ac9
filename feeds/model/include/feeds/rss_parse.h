// Tests of a feed file's kind and version (the parse itself is on CRSSChannelInfo).
#pragma once

#include <cstddef>
#include <string>

namespace pugi {
class xml_document;
}

namespace lp::feeds {

// The most items a feed may list: far above any real podcast's, and few enough that the
// channel.xml made from them, read back, stays within the memory a feed file may take.
inline constexpr size_t kMaxFeedItems = 50000;

// True when the first rss element has a "version" attribute equal to version.
bool CheckRssVersion(const pugi::xml_document& doc, const std::string& version);
// The same test on a file; false when it does not load.
bool IsRssVersion(const std::string& path, const std::string& version);

}  // namespace lp::feeds
