// Tests of a feed file's kind and version (the parse itself is on CRSSChannelInfo).
#pragma once

#include <string>

namespace pugi {
class xml_document;
}

namespace lp::feeds {

// True when the first rss element has a "version" attribute equal to version.
bool CheckRssVersion(const pugi::xml_document& doc, const std::string& version);
// The same test on a file; false when it does not load.
bool IsRssVersion(const std::string& path, const std::string& version);

}  // namespace lp::feeds
