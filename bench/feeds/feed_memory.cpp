// feed_memory: the peak memory and time of the largest feed and OPML files the store accepts.
// For each kind of file (bare `<a/>` elements; `<a/>` with a character of text after each,
// which cost the parser most per byte, also in an encoding that is recoded first; items with
// enclosures, the most the store takes, padded to the size bound; an OPML file of `<a/>`) it
// finds the largest file of that kind that is read (by bisection, each try in a process of its
// own), then reads it once more in a fresh process as the programs do and prints that
// process's peak resident memory and time: a feed through a channel update (version check,
// parse and merge, channel.xml made, read back and written, then read as at the next start),
// an OPML file as a dropped file is sniffed before it is imported.
#include "../support/scratch_folder.h"
#include "feeds/records.h"
#include "feeds/rss_http_get.h"
#include "feeds/rss_manager.h"
#include "feeds/rss_parse.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace fs = std::filesystem;
using namespace lp::feeds;

namespace {

const std::string kRssHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>Bench</title>\n";
const std::string kRssTail = "</channel></rss>\n";

// A file of head, `units` units and tail.
void writeFile(const fs::path& path, const std::string& head, const std::function<std::string(uint64_t)>& unit,
               uint64_t units, const std::string& tail) {
  std::ofstream out(path, std::ios::binary);
  out << head;
  for (uint64_t n = 0; n < units; ++n) out << unit(n);
  out << tail;
}

// The channel update of the feed window on `feed`, in a channel folder beside it.
bool updateChannel(const std::string& feed) {
  const fs::path folder = fs::path(feed).parent_path() / "Bench";
  fs::create_directories(folder);
  if (!IsRssVersion(feed, "2.0")) return false;
  auto channel = std::make_shared<CRSSChannelInfo>("http://bench/feed.xml");
  channel->savedFolder = folder.string();
  channel->userDefXmlName = (folder / "channel.xml").string();
  if (channel->RefreshChannel(feed) != 0) return false;
  ChannelXmlText text = channel->PrepareChannelXml(channel->userDefXmlName);
  channel->DeleteAllItems();
  if (channel->ReadChannelXmlText(text, folder.parent_path().string()) != 0) return false;
  if (channel->StoreChannelXml(text) != 0) return false;
  text = {};
  auto restarted = std::make_shared<CRSSChannelInfo>();
  return restarted->ReadChannelXml(channel->userDefXmlName, folder.parent_path().string()) == 0;
}

bool isRead(const std::string& file) { return std::make_shared<CRSSChannelInfo>()->ParseRssFile(file) == 0; }
bool isOpml(const std::string& file) { return CRSSMamager::SniffFeedFileType(file) == ".opml"; }

// The modes a child process runs in: argv[1] the mode, argv[2] the file.
const std::pair<const char*, bool (*)(const std::string&)> kModes[] = {
    {"--update", updateChannel}, {"--read", isRead}, {"--opml", isOpml}};

struct Run {
  bool ok;
  double peakMb;
  double seconds;
};

// Runs this program in a mode on a file in a fresh process.
Run runChild(const char* self, const char* mode, const fs::path& file) {
  const auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    // The child's own output (the refusals it reports) is not the bench's.
    freopen("/dev/null", "w", stderr);
    execl(self, self, mode, file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, usage.ru_maxrss / 1024.0,
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

struct Case {
  const char* name;
  std::string head;
  std::function<std::string(uint64_t)> unit;
  std::string tail;
  const char* probe;  // the mode that tells whether a file is read
  const char* road;   // the mode measured
};

void runCase(const char* self, const Case& c, const fs::path& file) {
  const uint64_t frame = c.head.size() + c.tail.size();
  uint64_t fitting = 0;  // units that fit the size bound (units of one case are equally long)
  while (frame + (fitting + 1) * c.unit(fitting).size() <= static_cast<uint64_t>(kMaxFeedFileBytes)) ++fitting;
  uint64_t low = 0, high = fitting;  // low is read; high + 1 is not (or past the bound)
  writeFile(file, c.head, c.unit, high, c.tail);
  if (!runChild(self, c.probe, file).ok) {
    while (high - low > std::max<uint64_t>(1, fitting / 1000)) {
      const uint64_t middle = low + (high - low) / 2;
      writeFile(file, c.head, c.unit, middle, c.tail);
      (runChild(self, c.probe, file).ok ? low : high) = middle;
    }
    high = low;
  }
  writeFile(file, c.head, c.unit, high, c.tail);
  const Run run = runChild(self, c.road, file);
  std::printf("%-30s largest read %9llu bytes (%llu units): %s peak %6.1f MB, %6.2f s\n", c.name,
              static_cast<unsigned long long>(fs::file_size(file)), static_cast<unsigned long long>(high),
              run.ok ? "" : "FAILED", run.peakMb, run.seconds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3)
    for (const auto& [mode, work] : kModes)
      if (std::strcmp(argv[1], mode) == 0) return work(argv[2]) ? 0 : 1;
  lp::bench::ScratchFolder scratch("feed_memory");
  const fs::path file = scratch.path() / "input.xml";
  // Items padded so that the most the store takes (kMaxFeedItems) fill the size bound.
  const size_t itemBytes = static_cast<size_t>(kMaxFeedFileBytes) / kMaxFeedItems - 1;
  const Case cases[] = {
      {"feed of <a/>", kRssHead, [](uint64_t) { return std::string("<a/>"); }, kRssTail, "--read", "--update"},
      {"feed of <a/> and text", kRssHead, [](uint64_t) { return std::string("<a/>x"); }, kRssTail, "--read",
       "--update"},
      {"recoded feed of <a/> and text",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<rss version=\"2.0\"><channel><title>Bench</title>\n",
       [](uint64_t) { return std::string("<a/>\xe9"); }, kRssTail, "--read", "--update"},
      {"feed of items with enclosures", kRssHead,
       [itemBytes](uint64_t n) {
         std::string number = std::to_string(100000 + n % 900000);
         std::string item = "<item><title>Episode " + number + "</title><enclosure url=\"http://b/" + number +
                            ".mp4\" length=\"1\" type=\"video/mp4\"/><description>";
         const std::string end = "</description></item>\n";
         item.append(itemBytes - item.size() - end.size(), 'x');
         return item + end;
       },
       kRssTail, "--read", "--update"},
      {"OPML file of <a/>", "<?xml version=\"1.0\"?>\n<opml><body>", [](uint64_t) { return std::string("<a/>"); },
       "</body></opml>\n", "--opml", "--opml"},
  };
  std::printf("feed files: at most %lld bytes, %zu items\n", static_cast<long long>(kMaxFeedFileBytes), kMaxFeedItems);
  for (const Case& c : cases) runCase(argv[0], c, file);
  return 0;
}
