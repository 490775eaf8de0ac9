// Feed files written at test time, and a fixed time zone for the tests that read dates.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lp::test {

struct FeedItem {
  std::string title;
  std::string url = {};   // enclosure URL; "" for an item without enclosure
  std::string pubDate = {};  // "" for none
  std::string length = "1000";
};

// An RSS document of the given version with the items in order.
std::string rssDocument(const std::string& title, const std::vector<FeedItem>& items,
                        const std::string& version = "2.0", const std::string& imageUrl = {});
void writeText(const std::filesystem::path& path, const std::string& text);
std::string readText(const std::filesystem::path& path);

// Sets TZ for the life of the object.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();

 private:
  std::string previous_;
  bool had_ = false;
};

}  // namespace lp::test
