// The feed manager window offscreen on its real stage over a real store, with fakes for its
// dialogs and message boxes, and a loopback server for feeds and enclosures.
#pragma once

#include "feed_ui/feed_dialogs.h"
#include "feed_ui/rss_manager_dlg.h"
#include "feed_ui/rss_viewer_panel.h"
#include "handover_polling/handover_polling.h"
#include "panel_fixture.h"
#include "recording_message_sink.h"
#include "scripted_file_picker.h"

#include "appstate/app_state.h"
#include "menubar/menu_bar.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "scoped_env.h"
#include "settings/settings_store.h"
#include "settings_dialog/settings_dialog.h"
#include "settings_pages/feed_page.h"
#include "stage_glue/stage_custom.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>

#include <pugixml.hpp>

#include <optional>

namespace fs = std::filesystem;
using namespace lp::feeds;
using lp::test::HttpConnection;
using lp::test::HttpRequest;
using lp::test::LoopbackServer;
using lp::test::waitFor;

namespace {

// A screen (logical pixels) with a panel at its foot.
class FixedScreens : public lp::ScreenInfo {
 public:
  explicit FixedScreens(QSize size = {1280, 1024}, int panel = 40) : size_(size), panel_(panel) {}
  QRect primaryGeometry() const override { return QRect(QPoint(), size_); }
  QRect primaryAvailableGeometry() const override { return {0, 0, size_.width(), size_.height() - panel_}; }
  QList<QRect> screenGeometries() const override { return {primaryGeometry()}; }

 private:
  QSize size_;
  int panel_;
};

void pump() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

class FeedWindowTest : public lp::test::PanelStoreTest {
 protected:
  void SetUp() override {
    ResetAppStateForTests();
    ASSERT_TRUE(lp::test::useProgramBundle());
    data_.emplace("LP_PROGRAM_DATA", lp::test::sourceFolder() + "/res/data");
    StoreRssFolder(feeds.c_str());
    lp::SetScreenInfo(&screens);
    CPnClassFactoryCustom::ClearItemClasses();
    RegisterMenuBarItem();
    lp::feed_ui::RegisterFeedViewerPanelItem();
    lp::feed_ui::feedDialogs() = lp::feed_ui::MakeFeedDialogs();
    BrindleDialog::SetModalRunner([](BrindleDialog&) { return lp::IDOK; });
  }
  void TearDown() override {
    release = true;
    window.reset();
    lp::feed_ui::feedDialogs() = {};
    BrindleDialog::SetModalRunner(nullptr);
    lp::SetScreenInfo(nullptr);
    CPnClassFactoryCustom::ClearItemClasses();
  }

  // A channel folder whose episodes have the given titles, states and video paths. A channel
  // with an episode on the test server has its feed there too (a feed elsewhere may not send
  // us to this machine).
  struct Episode {
    std::string title;
    int status = kItemNew;
    std::string videoPath = {};
    std::string url = {};
    int protect = 0;
  };
  void writeChannel(const std::string& name, const std::vector<Episode>& episodes, const std::string& description = {}) {
    fs::create_directories(feeds + "/" + name);
    std::string site = "http://f";
    for (const Episode& e : episodes)
      if (!e.url.empty()) site = e.url.substr(0, e.url.find('/', e.url.find("://") + 3));
    CRSSChannelInfo channel(site + "/" + name + ".xml");
    channel.name = name;
    channel.description = description;
    channel.savedFolder = feeds + "/" + name;
    channel.userDefXmlName = channel.savedFolder + "/channel.xml";
    for (const Episode& e : episodes) {
      auto item = std::make_shared<CRSSItemInfo>();
      item->itemTitle = e.title;
      item->itemStatus = e.status;
      item->itemVideoPath = e.videoPath;
      item->itemUrl = e.url.empty() ? "http://v/" + name + "/" + e.title + ".mp4" : e.url;
      item->itemProtect = e.protect;
      channel.items.push_back(item);
    }
    ASSERT_EQ(channel.WriteChannelXml(channel.userDefXmlName), 0);
  }
  void listChannels(const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& name : names) entries.emplace_back("/" + name + "/channel.xml", "none");
    writeIndex(entries);
  }

  CPnItemRSSManagerDlg& open() {
    if (!window) {
      window = std::make_unique<CPnItemRSSManagerDlg>();
      window->Create();
      window->resize(760, 570);
    }
    window->show();
    pump();
    return *window;
  }
  CPnItemRSSViewerPanel& panel() { return *window->GetPanel(); }
  ChannelPtr channel(int index) { return panel().store().GetChannel(index); }
  void selectItem(int row) { selectItems({row}); }
  void selectItems(std::initializer_list<int> rows) {
    auto* items = panel().GetItemListView();
    items->SetSelectAll(false);
    for (int row : rows) items->SetElementSelect(row, true);
  }
  // "Delete episodes" on these rows, answered yes.
  void deleteItems(std::initializer_list<int> rows) {
    sink.setDefaultAnswer(lp::IDYES);
    selectItems(rows);
    panel().DeleteSelectedItems();
  }
  // The stored episodes of a channel as (title, itemProtect).
  std::vector<std::pair<std::string, int>> storedEpisodes(const std::string& name) {
    pugi::xml_document doc;
    doc.load_file((feeds + "/" + name + "/channel.xml").c_str());
    std::vector<std::pair<std::string, int>> out;
    for (auto node : doc.select_nodes("//item"))
      out.emplace_back(node.node().child_value("itemTitle"), std::atoi(node.node().child_value("itemProtect")));
    return out;
  }

  // "/feed/<name>.xml": an RSS 2.0 feed with one episode, "/old/<name>.xml" the same as RSS
  // 0.92; "/nolength/<name>": an enclosure without its length; "/drip/<name>": an enclosure
  // that stops after 2 KiB until released.
  std::unique_ptr<LoopbackServer> serve() {
    return std::make_unique<LoopbackServer>([this](const HttpRequest& request, HttpConnection& c) {
      const std::string& target = request.target;
      if (target.rfind("/feed/", 0) == 0) {
        c.send(LoopbackServer::response(200, lp::test::rssDocument(target.substr(6), {{"one", "http://v/one.mp4"}})));
      } else if (target.rfind("/old/", 0) == 0) {
        c.send(LoopbackServer::response(200, lp::test::rssDocument(target.substr(5), {{"one", "http://v/one.mp4"}}, "0.92")));
      } else if (target.rfind("/nolength/", 0) == 0) {
        c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nvideo");
      } else if (target.rfind("/drip/", 0) == 0) {
        lp::test::sendDrip(c, "HTTP/1.1 200 OK\r\nConnection: close\r\n", release);
      } else {
        c.send(LoopbackServer::response(404, "not here"));
      }
    });
  }
  // Appends episode row of channel 0 and waits until its transfer runs.
  void startDownload(int row) {
    selectItem(row);
    panel().AppendVideoToList();
    ASSERT_TRUE(waitFor([&] { return channel(0)->items[row]->itemDownloadedPercent > 0; }));
  }

  lp::test::RecordingMessageSink sink;
  lp::test::ScopedMessageSink installSink{sink};
  std::unique_ptr<CPnItemRSSManagerDlg> window;
  std::atomic<bool> release{false};
  FixedScreens screens;

 private:
  std::optional<lp::test::ScopedEnv> data_;
};

}  // namespace
