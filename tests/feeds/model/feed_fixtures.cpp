/*
 * Helpers that build RSS test documents, write and read whole files as raw bytes, and set the TZ
 * variable for the life of a ScopedTimeZone object.
 */
#include "feed_fixtures.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

namespace lp::test {

// Text is inserted without escaping, so callers can put raw bytes or markup into titles. The image
// element is added only for a non-empty URL, and pubDate and enclosure only when they are set.
std::string rssDocument(const std::string& title, const std::vector<FeedItem>& items,
                        const std::string& version, const std::string& imageUrl) {
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"" << version
      << "\">\n<channel>\n<title>" << title << "</title>\n<link>http://example.org/</link>\n"
      << "<description>About " << title << "</description>\n";
  if (!imageUrl.empty()) out << "<image><url>" << imageUrl << "</url></image>\n";
  for (const auto& item : items) {
    out << "<item><title>" << item.title << "</title>";
    if (!item.pubDate.empty()) out << "<pubDate>" << item.pubDate << "</pubDate>";
    if (!item.url.empty())
      out << "<enclosure url=\"" << item.url << "\" length=\"" << item.length
          << "\" type=\"video/mp4\"/>";
    out << "</item>\n";
  }
  out << "</channel>\n</rss>\n";
  return out.str();
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  // Binary mode keeps line endings as given; the temporary stream is flushed and closed at the end
  // of the statement, and a failure to open goes unreported.
  std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  // The old value is copied because the pointer returned by getenv need not stay valid after
  // setenv; tzset makes the C library read TZ again at once.
  if (const char* old = std::getenv("TZ")) {
    had_ = true;
    previous_ = old;
  }
  setenv("TZ", zone, 1);
  tzset();
}

// Restores TZ or removes it, depending on whether it was set before construction, then calls tzset
// so that later time conversions use the restored zone.
ScopedTimeZone::~ScopedTimeZone() {
  if (had_)
    setenv("TZ", previous_.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace lp::test
