// Speed of the feed store: parsing and merging a large feed (in this process and as the
// whole feed_parse process), loading and saving a full store.
#include "feeds/feed_settings.h"
#include "feeds/records.h"
#include "feeds/rss_manager.h"
#include "platform/paths.h"
#include "platform/process.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace lp::feeds;

namespace {

// Runs the lambda once, on the first call, and hands back the same folder after that. mkdtemp
// fills in the XXXXXX of the buffer in place, which is why it gets pattern.data(). LUMAPORT_ROOT
// is pointed at a "root" folder inside it before any store code reads that variable.
fs::path workFolder() {
  static fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "feeds-bench-XXXXXX").string();
    fs::path made = mkdtemp(pattern.data());
    setenv("LUMAPORT_ROOT", (made / "root").c_str(), 1);
    return made;
  }();
  return folder;
}

// Builds an RSS 2.0 feed whose items are numbered offset to offset+items-1, so two feeds with
// nearby offsets share episodes. For example, feed(1000, 0) and feed(1000, 100) share 100..999,
// and the second adds 100 new episodes (1000..1099).
std::string feed(int items, int offset) {
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel>"
         "<title>Bench</title><link>http://bench/</link><description>A long feed</description>"
         "<image><url>http://bench/logo.png</url></image>\n";
  for (int i = 0; i < items; ++i) {
    int n = i + offset;
    // Each item has an escaped ampersand, a CDATA description with markup, a date and an
    // enclosure. For n = 7 the date is "Tue, 8 Jun 2003 04:07:00 GMT": day 1 + 7 % 28, and the
    // minute is zero-padded below 10.
    out << "<item><title>Episode " << n << " &amp; more</title><link>http://bench/" << n
        << "</link><description><![CDATA[<p>Show notes of episode " << n
        << " with <b>markup</b></p>]]></description><pubDate>Tue, " << (1 + n % 28)
        << " Jun 2003 04:" << (n % 60 < 10 ? "0" : "") << n % 60
        << ":00 GMT</pubDate><enclosure url=\"http://bench/media/" << n
        << ".mp4\" length=\"123456789\" type=\"video/mp4\"/></item>\n";
  }
  out << "</channel></rss>\n";
  return out.str();
}

// Writes into the shared work folder, replacing any earlier file of that name, and returns its
// path.
std::string writeFeed(const std::string& name, int items, int offset) {
  fs::path path = workFolder() / name;
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // its path is returned.
  std::ofstream(path) << feed(items, offset);
  return path.string();
}

// Fixed settings for the store benchmarks; rssFolder returns whatever folder storeOf100 sets.
struct BenchSettings : FeedSettings {
  std::string folder;
  std::string rssFolder() override { return folder; }
  std::string agentName() override { return "bench"; }
  int useProxy() override { return 2; }
  std::string proxyAddress() override { return {}; }
  int proxyPort() override { return 0; }
  int holdOnUserPwd() override { return 0; }
  int proxyAuthRequired() override { return 0; }
  std::string proxyUserName() override { return {}; }
  std::string proxyPassword() override { return {}; }
};

void BM_ParseFeed1000(benchmark::State& state) {
  // The file is written once, outside the timed loop. A fresh channel each iteration keeps earlier
  // parses from carrying over.
  std::string path = writeFeed("parse.xml", 1000, 0);
  for (auto _ : state) {
    auto channel = std::make_shared<CRSSChannelInfo>();
    benchmark::DoNotOptimize(channel->ParseRssFile(path));
  }
}
BENCHMARK(BM_ParseFeed1000)->Unit(benchmark::kMillisecond);

// The whole process: feed_parse started on a 2,000-episode feed, read and printed.
void BM_FeedParseProcess2000(benchmark::State& state) {
  std::string path = writeFeed("process.xml", 2000, 0);
  std::string program = (lp::paths::programFolder() / "feed_parse").string();
  for (auto _ : state) {
    std::string output;
    int exitCode = -1;
    // Stops the benchmark at the first failed start or nonzero exit, so later timings never mix in
    // failed runs.
    if (!lp::systemProcessRunner().run(program, {path}, &output, &exitCode) || exitCode != 0) {
      state.SkipWithError("feed_parse did not read the feed");
      break;
    }
  }
}
// The work happens in a child process, so wall time is measured rather than this process's CPU
// time.
BENCHMARK(BM_FeedParseProcess2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A channel of 1,000 known episodes refreshed with a feed of 1,000, 100 of them new.
void BM_ParseAndMerge1000(benchmark::State& state) {
  std::string before = writeFeed("before.xml", 1000, 0);
  std::string after = writeFeed("after.xml", 1000, 100);
  auto channel = std::make_shared<CRSSChannelInfo>();
  for (auto _ : state) {
    // The channel is rebuilt from the old feed, untimed, so every timed refresh merges into 1,000
    // known episodes. Without this, later refreshes would find no new ones.
    state.PauseTiming();
    channel = std::make_shared<CRSSChannelInfo>();
    channel->ParseRssFile(before);
    state.ResumeTiming();
    benchmark::DoNotOptimize(channel->RefreshChannel(after));
  }
}
BENCHMARK(BM_ParseAndMerge1000)->Unit(benchmark::kMillisecond);

// One channel of the update-all bench (200 episodes, 10 of them new): what the updater does
// under the list lock (merge, make the text, read the record back from it) and what it does
// after releasing it (write, sync, rename).
struct UpdatedChannel {
  // Member initialisers run in declaration order before the constructor body. feedFile holds
  // episodes 10..209, which is 10 new against the 0..199 parsed below.
  std::shared_ptr<CRSSChannelInfo> channel = std::make_shared<CRSSChannelInfo>();
  std::string feedFile = writeFeed("update-after.xml", 200, 10);
  UpdatedChannel() {
    fs::create_directories(workFolder() / "Update");
    // savedFolder and userDefXmlName give the prepare and store calls a place under Update.
    channel->savedFolder = (workFolder() / "Update").string();
    channel->userDefXmlName = channel->savedFolder + "/channel.xml";
    channel->ParseRssFile(writeFeed("update-before.xml", 200, 0));
  }
};

void BM_UpdateMerge200(benchmark::State& state) {
  UpdatedChannel updated;
  // Same arguments as in the constructor, so this rewrites the identical file.
  std::string before = writeFeed("update-before.xml", 200, 0);
  for (auto _ : state) {
    state.PauseTiming();
    // Parses the 200-episode feed again, untimed, before each timed refresh.
    updated.channel->ParseRssFile(before);
    state.ResumeTiming();
    benchmark::DoNotOptimize(updated.channel->RefreshChannel(updated.feedFile));
  }
}
BENCHMARK(BM_UpdateMerge200)->Unit(benchmark::kMicrosecond);

void BM_UpdatePrepareText200(benchmark::State& state) {
  UpdatedChannel updated;
  // The counter reports the size of the prepared text.
  for (auto _ : state)
    state.counters["bytes"] = updated.channel->PrepareChannelXml(updated.channel->userDefXmlName).bytes.size();
}
BENCHMARK(BM_UpdatePrepareText200)->Unit(benchmark::kMicrosecond);

void BM_UpdateReadTextBack200(benchmark::State& state) {
  UpdatedChannel updated;
  // The text is prepared once. Each iteration empties the item list first, so every read starts
  // from no items.
  ChannelXmlText text = updated.channel->PrepareChannelXml(updated.channel->userDefXmlName);
  std::string rssFolder = workFolder().string();
  for (auto _ : state) {
    updated.channel->DeleteAllItems();
    benchmark::DoNotOptimize(updated.channel->ReadChannelXmlText(text, rssFolder));
  }
}
BENCHMARK(BM_UpdateReadTextBack200)->Unit(benchmark::kMicrosecond);

void BM_UpdateStoreText200(benchmark::State& state) {
  UpdatedChannel updated;
  for (auto _ : state) {
    state.PauseTiming();
    // Only StoreChannelXml is timed. It writes, syncs and renames, which is why real time is used
    // below.
    ChannelXmlText text = updated.channel->PrepareChannelXml(updated.channel->userDefXmlName);
    state.ResumeTiming();
    benchmark::DoNotOptimize(updated.channel->StoreChannelXml(text));
  }
}
BENCHMARK(BM_UpdateStoreText200)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 100 channels of 200 episodes each.
BenchSettings& storeOf100() {
  // The store is built once, on the first call, and shared by the load and save benchmarks. It
  // holds 100 channels, each parsed from the same 200-episode source. Each channel gets its own
  // URL, name and folder under RSS, its own channel.xml, and the list is saved last.
  static BenchSettings settings = [] {
    BenchSettings s;
    s.folder = (workFolder() / "RSS").string();
    fs::create_directories(s.folder);
    std::string source = writeFeed("store.xml", 200, 0);
    // The manager is local to the lambda; the store it saved stays on disk after it goes away.
    CRSSMamager manager(FeedRole::MainProgram, s);
    for (int c = 0; c < 100; ++c) {
      auto channel = std::make_shared<CRSSChannelInfo>("http://bench/" + std::to_string(c) + ".xml");
      channel->ParseRssFile(source);
      channel->name = "Channel " + std::to_string(c);
      channel->savedFolder = s.folder + "/" + channel->name;
      fs::create_directory(channel->savedFolder);
      channel->userDefXmlName = channel->savedFolder + "/channel.xml";
      channel->WriteChannelXml(channel->userDefXmlName);
      manager.channels().Append(channel);
    }
    manager.SaveChannelInfo(s.folder);
    return s;
  }();
  return settings;
}

void BM_StoreLoad100x200(benchmark::State& state) {
  BenchSettings& settings = storeOf100();
  CRSSMamager manager(FeedRole::MainProgram, settings);
  for (auto _ : state) {
    state.PauseTiming();
    // Clearing is untimed so each timed load starts from an empty list. The counter set after the
    // loop shows how many channels the last load found.
    manager.ClearChannels();
    state.ResumeTiming();
    benchmark::DoNotOptimize(manager.LoadChannelInfo(settings.folder));
  }
  state.counters["channels"] = manager.GetChannelCount();
}
BENCHMARK(BM_StoreLoad100x200)->Unit(benchmark::kMillisecond);

void BM_StoreSave100x200(benchmark::State& state) {
  BenchSettings& settings = storeOf100();
  CRSSMamager manager(FeedRole::MainProgram, settings);
  for (auto _ : state) {
    // The lock lives for one loop body and covers writing every channel file and the list.
    auto lock = manager.channels().lock();
    for (const auto& channel : manager.channels().entries())
      channel->WriteChannelXml(channel->userDefXmlName);
    benchmark::DoNotOptimize(manager.SaveChannelInfo(settings.folder));
  }
}
BENCHMARK(BM_StoreSave100x200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Creates the folder and sets LUMAPORT_ROOT before any benchmark runs.
  workFolder();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The error_code overload keeps a failed removal from throwing; the exit code is 0 either way.
  std::error_code error;
  fs::remove_all(workFolder(), error);
  return 0;
}
