// The feed manager window over a full store (100 channels x 200 episodes): the time to open it
// (store read, both lists shown) and the UI thread's longest wait for the channel-list lock
// while "update all" refreshes every channel from a slow loopback server.
//   feed_window_bench [runs]
#include "feed_ui/rss_manager_dlg.h"
#include "feed_ui/rss_viewer_panel.h"
#include "loopback_server.h"
#include "menubar/menu_bar.h"
#include "platform/resources.h"
#include "settings/settings_store.h"
#include "stage_glue/stage_custom.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace lp::feeds;

namespace {

// Both the served feeds and the written store use these counts, and the check after each opening
// compares the two lists' element counts against them.
constexpr int kChannels = 100;
constexpr int kEpisodes = 200;
constexpr int kServerDelayMs = 30;

std::string feedText(int channel) {
  std::ostringstream out;
  out << "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Channel " << channel
      << "</title><link>http://bench/</link><description>Bench</description>";
  for (int i = 0; i < kEpisodes; ++i)
    out << "<item><title>Episode " << i << "</title><pubDate>Tue, 10 Jun 2003 04:00:00 GMT</pubDate>"
        << "<enclosure url=\"http://bench/" << channel << "/" << i << ".mp4\" length=\"123456789\" type=\"video/mp4\"/></item>";
  out << "</channel></rss>";
  return out.str();
}

// Writes one folder per channel, each with a channel.xml of kEpisodes episodes, plus a
// channelInfo.xml index whose entries name each channel.xml by a path beginning with "/" followed
// by the folder name. Each channel's URL points at the server's /feed/N.xml, the path the server's
// handler decodes.
void writeStore(const fs::path& feeds, const lp::test::LoopbackServer& server) {
  std::ostringstream index;
  index << "<?xml version=\"1.0\"?><rssInfo version=\"2.0\">";
  for (int c = 0; c < kChannels; ++c) {
    const std::string name = "channel" + std::to_string(c);
    fs::create_directories(feeds / name);
    CRSSChannelInfo channel(server.url("/feed/" + std::to_string(c) + ".xml"));
    channel.name = "Channel " + std::to_string(c);
    channel.description = "A channel of the bench";
    channel.updateTime = "2024/01/01\n 10:00:00";
    channel.savedFolder = (feeds / name).string();
    channel.userDefXmlName = channel.savedFolder + "/channel.xml";
    channel.rssFileName = channel.savedFolder + "/userDefRSSName.xml";
    for (int i = 0; i < kEpisodes; ++i) {
      auto item = std::make_shared<CRSSItemInfo>();
      item->itemTitle = "Episode " + std::to_string(i);
      item->itemUrl = "http://bench/" + std::to_string(c) + "/" + std::to_string(i) + ".mp4";
      item->itemPubDate = "2003/06/10 13:00:00";
      item->itemSize = 123456789;
      channel.items.push_back(item);
    }
    channel.WriteChannelXml(channel.userDefXmlName);
    index << "<channel><channelSavedXml>/" << name << "/channel.xml</channelSavedXml><IsUpDataing>none</IsUpDataing></channel>";
  }
  index << "</rssInfo>";
  std::ofstream(feeds / "channelInfo.xml") << index.str();
}

// Sorts a copy and returns the element at size / 2, which is the upper middle for an even count:
// with 4 values it is the third smallest. The list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Set only when empty, so a value from the caller's environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("LP_PROGRAM_DATA")) qputenv("LP_PROGRAM_DATA", LP_DATA_DIR);
  std::string pattern = (fs::temp_directory_path() / "feed-window-bench-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in `pattern` in place and creates the folder.
  const fs::path work = mkdtemp(pattern.data());
  setenv("LUMAPORT_ROOT", (work / "root").c_str(), 1);
  QApplication app(argc, argv);
  // At least one run, so the medians below always have a value; a non-numeric argument gives atoi
  // 0 and so 1 run.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  auto bundle = lp::ResourceBundle::load("LumaportRes", LP_BIN_DIR);
  if (!bundle) return 1;
  lp::setAppResources(std::move(bundle));
  RegisterMenuBarItem();
  lp::feed_ui::RegisterFeedViewerPanelItem();

  lp::test::LoopbackServer server([](const lp::test::HttpRequest& request, lp::test::HttpConnection& c) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kServerDelayMs));
    // Takes the digits between "/feed/" (6 characters) and the first dot: for "/feed/42.xml"
    // find('.') is 8, so substr(6, 2) gives "42".
    const std::string number = request.target.substr(6, request.target.find('.') - 6);
    c.send(lp::test::LoopbackServer::response(200, feedText(std::atoi(number.c_str()))));
  });
  const fs::path feeds = work / "RSS";
  fs::create_directories(feeds);
  writeStore(feeds, server);
  StoreRssFolder(feeds.c_str());

  // Opening: the first showing makes the window, its stage and the store; each later showing
  // reloads the store and fills both lists again.
  std::vector<double> first, again;
  std::unique_ptr<CPnItemRSSManagerDlg> window;
  for (int run = 0; run < runs; ++run) {
    // Destroys the previous run's window before the timer starts, so each first showing times a
    // newly made window.
    window.reset();
    QElapsedTimer timer;
    timer.start();
    window = std::make_unique<CPnItemRSSManagerDlg>();
    window->Create();
    window->show();
    QApplication::processEvents();
    first.push_back(timer.nsecsElapsed() / 1e6);
    window->hide();
    timer.restart();
    window->show();
    QApplication::processEvents();
    again.push_back(timer.nsecsElapsed() / 1e6);
    CPnItemRSSViewerPanel* panel = window->GetPanel();
    // Both lists must be full after every run; otherwise the timings did not cover a full store,
    // and the bench fails.
    if (panel->GetChannelListView()->GetElementCount() != kChannels ||
        panel->GetItemListView()->GetElementCount() != kEpisodes) {
      std::fprintf(stderr, "the lists are not full\n");
      return 1;
    }
  }
  std::printf("open the window, first showing (store, stage, lists): median %.1f ms\n", median(first));
  std::printf("open the window again (reload, both lists):           median %.1f ms\n", median(again));

  // Update all: the UI thread takes the list lock every 2 ms, as its walks do.
  CPnItemRSSViewerPanel* panel = window->GetPanel();
  CRSSMamager& store = panel->store();
  // Starts the refresh; the loop below runs until the panel reports it is no longer working.
  panel->UpdateAllChannels();
  double longest = 0;
  int samples = 0;
  std::vector<double> waits;
  QElapsedTimer total;
  total.start();
  while (panel->IsWorking()) {
    const auto before = std::chrono::steady_clock::now();
    { auto hold = store.channels().lock(); }
    const double waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
    longest = std::max(longest, waited);
    waits.push_back(waited);
    ++samples;
    // Lets queued UI-thread work of the update run between samples.
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::printf("update all (%d channels, %d ms per answer): %.0f ms, longest list-lock wait of the UI thread %.2f ms (%d samples)\n",
              kChannels, kServerDelayMs, total.nsecsElapsed() / 1e6, longest, samples);
  // Sorted longest first. With 500 samples, waits[500 / 100] = waits[5] is the sixth longest. The
  // size check guarantees that indices 0 to 4 exist.
  std::sort(waits.rbegin(), waits.rend());
  if (waits.size() > 10)
    std::printf("the five longest waits: %.2f %.2f %.2f %.2f %.2f ms; 99th percentile %.2f ms\n", waits[0], waits[1],
                waits[2], waits[3], waits[4], waits[waits.size() / 100]);
  // The window is destroyed before its store folder is removed.
  window.reset();
  fs::remove_all(work);
  return 0;
}
