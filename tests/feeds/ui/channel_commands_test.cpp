// The feed panel's channel commands (delete, add, a dropped address), its item list's
// auto-delete rule and channel sort, the information dialogs, and timer 100's sync with the
// video page's list.
#include "feed_window_fixture.h"

#include "main_window/seams.h"
#include "video/page/movie_panel.h"

#include <future>

namespace {

// The text of resource id with its %s filled by argument, matching what the panel's message boxes
// show.
QString message(int id, const QString& argument = {}) { return lp::resString(id).replace(QLatin1String("%s"), argument); }

// The texts of the boxes shown from the first'th on.
std::vector<QString> shownTexts(const lp::test::RecordingMessageSink& sink, size_t first = 0) {
  std::vector<QString> texts;
  const auto shown = sink.shown();
  for (size_t i = first; i < shown.size(); ++i) texts.push_back(shown[i].text);
  return texts;
}

// True when another thread can take the channel-list lock within five seconds.
bool listLockFree(CRSSMamager& store) {
  // The task takes and drops the lock; if the panel still holds it, the future is not ready within
  // five seconds and this returns false.
  auto taken = std::async(std::launch::async, [&] { auto hold = store.channels().lock(); });
  return taken.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

std::vector<std::string> rowTitles(CPnItemListView* list, const char* column) {
  std::vector<std::string> titles;
  // One column's text from each row, in display order.
  for (int i = 0; i < list->GetElementCount(); ++i) titles.push_back(list->GetElement(i)->GetText(column).toStdString());
  return titles;
}

// The main window as the feed window's timer sees it: a stage holding the real video page.
class VideoPageHost : public lp::MainWindowHost {
 public:
  VideoPageHost() {
    // The video page class and the placeholders are registered before the stage is built from
    // App.xml under LP_SOURCE_DIR; found() reports whether the page came out of it.
    CPnClassFactoryCustom::RegisterItemClass(QStringLiteral("CPnItemMovieFileViewerPanel"),
                                             [] { return new CPnItemMovieFileViewerPanel; });
    RegisterPlaceholderItems();
    const QString data = QString::fromUtf8(std::getenv("LP_SOURCE_DIR")) + QStringLiteral("/res/data/");
    stage_.Create(&window_, data + QStringLiteral("Clipwright/Data/App.xml"), data + QStringLiteral("Data_Image/IMAGE_PGS"));
    page_ = stage_.Search<CPnItemMovieFileViewerPanel>(QStringLiteral("MovieFileViewerPanel"),
                                                       QStringLiteral("CPnItemMovieFileViewerPanel"));
  }
  // The video list holds exactly these files.
  void setSources(const std::vector<std::string>& paths) {
    auto* list = page_->GetSourceList();
    // Cleared first so the list holds only the given paths.
    list->DeleteElementAll();
    std::vector<CPnItemListViewElement*> created;
    list->CreateElements(static_cast<int>(paths.size()), &created);
    for (size_t i = 0; i < created.size(); ++i) created[i]->SetName(QString::fromStdString(paths[i]));
  }
  bool found() const { return page_ && page_->GetSourceList(); }
  QStringList sourceNames() const { return page_->GetSourceFileNames(); }

  QWidget* window() const override { return const_cast<QWidget*>(&window_); }
  CPnStageCustom* stage() const override { return const_cast<CPnStageCustom*>(&stage_); }
  // The remaining host calls answer with fixed values and do nothing; only RemoveDeletedVideo
  // reaches the real page, which the deletion tests inspect.
  MovieNoticeSink* movieNoticeSink() override { return nullptr; }
  void StartDrivePolling() override {}
  void StopDrivePolling() override {}
  void ShowLoadingDialog(bool) override {}
  CVideoLoadingDlg* loadingBox() const override { return nullptr; }
  bool isEnabled() const override { return true; }
  void setEnabled(bool) override {}
  int countdownSeconds() const override { return 0; }
  void setCountdownSeconds(int) override {}
  bool TakeUserActivity() override { return false; }
  bool IsMoviePanelSelected() const override { return true; }
  lp::SendResult SendAddVideoFile(const QString&, int, const std::atomic<bool>*, std::shared_ptr<ClipFacts>) override {
    return lp::SendResult::NoReceiver;
  }
  lp::SendResult SendCopyData(const QString&, int, const std::atomic<bool>*, std::shared_ptr<ClipFacts>) override {
    return lp::SendResult::NoReceiver;
  }
  void RemoveDeletedVideo(const QString& path) override { page_->RemoveDeletedVideo(path); }
  void PostShowMessage(int) override {}
  void PostShowText(const QString&) override {}
  void PostSettingsChanged() override {}

 private:
  QWidget window_;
  CPnStageCustom stage_;
  CPnItemMovieFileViewerPanel* page_ = nullptr;
};

class ChannelCommandsTest : public FeedWindowTest {
 protected:
  void TearDown() override {
    // The main window pointer is cleared before the fixture tears down the feed window.
    lp::SetMainWindow(nullptr);
    FeedWindowTest::TearDown();
  }
  // Channels A, B and C, B with the given episodes; row `row` selected and shown.
  void threeChannels(const std::vector<Episode>& episodesOfB, int row = 1) {
    writeChannel("A", {{"a1"}});
    writeChannel("B", episodesOfB);
    writeChannel("C", {{"c1"}});
    listChannels({"A", "B", "C"});
    open();
    selectChannel(row);
  }
  void selectChannel(int row) {
    auto* list = panel().GetChannelListView();
    list->SetSelectAll(false);
    list->SetElementSelect(row, true);
    // OnChannelClick after changing the selection, so the panel shows that channel as after a user
    // click.
    panel().OnChannelClick();
  }
  std::vector<int> storedStates(const std::string& name) {
    pugi::xml_document doc;
    doc.load_file((feeds + "/" + name + "/channel.xml").c_str());
    std::vector<int> out;
    // States are read from the stored file in file order; atoi yields 0 for an item without
    // itemStatus.
    for (auto node : doc.select_nodes("//item")) out.push_back(std::atoi(node.node().child_value("itemStatus")));
    return out;
  }
};

}  // namespace

TEST_F(ChannelCommandsTest, DeletingAChannelAsksTwiceAndRefusesWhatIsBusyOrProtected) {
  struct Case {
    const char* name;
    std::vector<Episode> episodes;
    bool claimed;
    std::vector<int> answers;
    std::vector<QString> messages;
    bool deleted;
    bool filesKept;
  };
  // The first question names the channel.
  const QString unsubscribe = message(298, "B");
  // Busy episodes (downloading here or in FeedTray) refuse without a box; a protected episode
  // refuses with message 352; a channel claimed by an update refuses silently; IDNO to the first
  // question or IDCANCEL to the second (104) keeps everything; IDYES or IDNO to the second deletes
  // the channel with or without its files.
  const std::vector<Case> cases = {
      {"downloading here", {{"b1", kItemDownloading}}, false, {}, {}, false, true},
      {"FeedTray downloads", {{"b1", kItemTrayDownloading}}, false, {}, {}, false, true},
      {"FeedTray converts", {{"b1", kItemTrayConverting}}, false, {}, {}, false, true},
      {"protected", {{"b1", kItemDownloaded, {}, {}, 1}}, false, {}, {message(352)}, false, true},
      {"held by an update", {{"b1"}}, true, {}, {}, false, true},
      {"not unsubscribed", {{"b1"}}, false, {lp::IDNO}, {unsubscribe}, false, true},
      {"cancelled", {{"b1"}}, false, {lp::IDYES, lp::IDCANCEL}, {unsubscribe, message(104)}, false, true},
      {"with its files", {{"b1"}}, false, {lp::IDYES, lp::IDYES}, {unsubscribe, message(104)}, true, false},
      {"keeping its files", {{"b1"}}, false, {lp::IDYES, lp::IDNO}, {unsubscribe, message(104)}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Window and feed folder are rebuilt so each case starts from fresh files and a fresh panel.
    window.reset();
    fs::remove_all(feeds);
    fs::create_directories(feeds);
    // Boxes shown by earlier cases are skipped when comparing.
    const size_t before = sink.shown().size();
    threeChannels(c.episodes);
    if (c.claimed) {
      // Marks B as being updated in the index, one of the silent refusals.
      ASSERT_TRUE(panel().store().SetChannelUpdatingState(feeds, feeds + "/B/channel.xml", kStateClaimUpdata, false));
    }
    for (int answer : c.answers) sink.queueAnswer(answer);
    panel().OnDeleteChannel();
    EXPECT_EQ(shownTexts(sink, before), c.messages);
    const std::vector<std::string> left = c.deleted ? std::vector<std::string>{"A", "C"} : std::vector<std::string>{"A", "B", "C"};
    EXPECT_EQ(names(panel().store()), left);
    EXPECT_EQ(index().size(), c.deleted ? 2u : 3u);
    EXPECT_EQ(fs::exists(feeds + "/B/channel.xml"), c.filesKept);
    EXPECT_EQ(rowTitles(panel().GetChannelListView(), "ChannelTitle").size(), c.deleted ? 2u : 3u);
    // The channel before the deleted one is shown; the timer runs again.
    EXPECT_EQ(panel().GetChannelTitle()->GetText().toStdString(), c.deleted ? "A" : "B");
    // The item timer runs again after every case, refusals included.
    EXPECT_TRUE(window->itemTimer().isActive());
  }
}

TEST_F(ChannelCommandsTest, DeletingTheLastChannelLeavesEmptyTextsAndTheComment) {
  writeChannel("Only", {{"o1"}, {"o2"}});
  listChannels({"Only"});
  open();
  selectChannel(0);
  sink.queueAnswer(lp::IDYES);
  sink.queueAnswer(lp::IDYES);
  panel().OnDeleteChannel();
  EXPECT_EQ(panel().store().GetChannelCount(), 0);
  EXPECT_TRUE(index().empty());
  EXPECT_FALSE(fs::exists(feeds + "/Only"));
  EXPECT_EQ(panel().GetChannelListView()->GetElementCount(), 0);
  EXPECT_EQ(panel().GetItemListView()->GetElementCount(), 0);
  EXPECT_TRUE(panel().GetChannelTitle()->GetText().isEmpty());
  EXPECT_FALSE(panel().GetDisableComment()->isHidden());
  // Nothing selected: nothing asked.
  panel().OnDeleteChannel();
  EXPECT_EQ(sink.shown().size(), 2u);
}

TEST_F(ChannelCommandsTest, AddingAChannelListsSelectsAndShowsIt) {
  auto server = serve();
  writeChannel("A", {{"a1"}});
  listChannels({"A"});
  for (const bool ok : {false, true}) {
    SCOPED_TRACE(ok);
    bool runningDuring = false;
    // The stub downloads the feed through the store as the real dialog would, then reports ok;
    // runningDuring records whether the panel flags the dialog as running while it is open.
    lp::feed_ui::feedDialogs().addChannel = [&](QWidget*, CRSSMamager& store, std::string& feedFile, std::string& url) {
      runningDuring = panel().isAddDialogRunning();
      url = server->url("/feed/Added.xml");
      feedFile = store.DownloadFeedFile(url, kTypedFeedLimit);
      return ok;
    };
    open();
    panel().OnAddChannel();
    EXPECT_TRUE(runningDuring);
    EXPECT_FALSE(panel().isAddDialogRunning());
    const std::vector<std::string> listed = ok ? std::vector<std::string>{"A", "Added.xml"} : std::vector<std::string>{"A"};
    EXPECT_EQ(names(panel().store()), listed);
    EXPECT_EQ(rowTitles(panel().GetChannelListView(), "ChannelTitle").back(), ok ? "Added.xml" : "A");
    EXPECT_EQ(panel().GetChannelListView()->GetSelectedElementIndex(), ok ? 1 : 0);
    EXPECT_EQ(panel().GetChannelTitle()->GetText().toStdString(), ok ? "Added.xml" : "A");
    EXPECT_EQ(rowTitles(panel().GetItemListView(), "ItemTitle"), std::vector<std::string>{ok ? "one" : "a1"});
    // Whether or not the channel was kept, the temporary ".newfeed-" download is gone.
    for (const auto& entry : fs::directory_iterator(feeds))  // the downloaded feed is gone
      EXPECT_EQ(entry.path().filename().string().find(".newfeed-"), std::string::npos);
  }
}

TEST_F(ChannelCommandsTest, ADroppedAddressOfAnotherRssVersionIsRefused) {
  auto server = serve();
  writeChannel("A", {{"a1"}});
  listChannels({"A"});
  open();
  struct Case {
    const char* path;
    bool taken;
  };
  // The /old/ feed is refused with message 294 naming the address and no drop effect; the /feed/
  // one is taken with a copy effect and no box.
  for (const Case& c : {Case{"/old/Old.xml", false}, Case{"/feed/New.xml", true}}) {
    SCOPED_TRACE(c.path);
    const std::string address = server->url(c.path);
    QMimeData drag;
    drag.setText(QString::fromStdString(address));
    const size_t before = sink.shown().size();
    EXPECT_EQ(panel().GetChannelListView()->OnDrop(&drag, {}), c.taken ? kDropEffectCopy : kDropEffectNone);
    EXPECT_EQ(shownTexts(sink, before), c.taken ? std::vector<QString>{} : std::vector<QString>{message(294, QString::fromStdString(address))});
  }
  EXPECT_EQ(names(panel().store()), (std::vector<std::string>{"A", "New.xml"}));
  std::set<std::string> folders;
  for (const auto& entry : fs::directory_iterator(feeds)) folders.insert(entry.path().filename().string());
  // The refused address leaves no folder: only A, New.xml, the index and its copy.
  EXPECT_EQ(folders, (std::set<std::string>{"A", "New.xml", lp::feeds::kChannelInfoFileName,
                                            lp::feeds::kChannelInfoCopyFileName}));
}

TEST_F(ChannelCommandsTest, TheInformationDialogsRunWithoutTheListLock) {
  writeChannel("A", {{"a1"}, {"a2"}});
  listChannels({"A"});
  open();
  std::string shown;
  bool lockFree = false;
  // The stubs record what would be shown and return a callback that checks, from another thread,
  // whether the channel-list lock is free while it runs.
  lp::feed_ui::feedDialogs().channelIntro = [&](QWidget*, const CRSSChannelInfo& channel) {
    shown = channel.name;
    return std::function<void()>([&] { lockFree = listLockFree(panel().store()); });
  };
  lp::feed_ui::feedDialogs().itemProperties = [&](QWidget*, const CRSSItemInfo& item) {
    shown = item.itemTitle;
    return std::function<void()>([&] { lockFree = listLockFree(panel().store()); });
  };
  struct Case {
    const char* name;
    std::function<void()> command;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"channel information", [&] { selectChannel(0); panel().ShowChannelIntro(); }, "A"},
      {"episode properties", [&] { selectItem(1); panel().ShowItemProperties(); }, "a2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shown.clear();
    lockFree = false;
    c.command();
    EXPECT_EQ(shown, c.shown);
    // The dialog's callback must have run without the list lock held.
    EXPECT_TRUE(lockFree);
  }
}

TEST_F(ChannelCommandsTest, TheItemListKeepsOnlyTheNewestDownloadsWhenAutoDeleteIsOn) {
  struct Case {
    int autoDelete, keep;
    std::vector<std::string> rows;
  };
  // Traces: with auto-delete off all six rows stay; keeping 2 drops d3, the third plain download;
  // keeping 0 drops every plain download, while the protected, new and listed episodes stay in
  // each case.
  const std::vector<Case> cases = {
      {0, 2, {"d1", "d2", "kept", "new", "d3", "listed"}},
      {1, 2, {"d1", "d2", "kept", "new", "listed"}},
      {1, 0, {"kept", "new", "listed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.autoDelete << "/" << c.keep);
    // SetRssAutoDelete and SetRssEpisodeNum are set before the window opens.
    SetRssAutoDelete(c.autoDelete);
    SetRssEpisodeNum(c.keep);
    window.reset();
    // Stored newest first: three downloads, a protected one, a new one, one in the video list.
    writeChannel("A", {{"d1", kItemDownloaded}, {"d2", kItemDownloaded}, {"kept", kItemDownloaded, {}, {}, 1},
                       {"new", kItemNew}, {"d3", kItemDownloaded}, {"listed", kItemAddedToList}});
    listChannels({"A"});
    open();
    EXPECT_EQ(rowTitles(panel().GetItemListView(), "ItemTitle"), c.rows);
    std::vector<std::string> held;
    for (const auto& item : channel(0)->items) held.push_back(item->itemTitle);
    // Rows dropped from the channel's list are still in its file: six stored episodes until the
    // next write.
    EXPECT_EQ(held, c.rows);  // the rest is out of the channel's list, not yet off disk
    EXPECT_EQ(storedEpisodes("A").size(), 6u);
    window.reset();  // the store file drops them at its next write
    EXPECT_EQ(storedEpisodes("A").size(), c.rows.size());
  }
}

TEST_F(ChannelCommandsTest, SortingTheChannelsReordersRowsAndIndex) {
  writeChannel("Beta", {{"b"}});
  writeChannel("Alpha", {{"a"}});
  writeChannel("Gamma", {{"g"}});
  listChannels({"Beta", "Alpha", "Gamma"});
  open();
  {
    // The update times are edited under the same channel-list lock the panel uses.
    auto hold = panel().store().channels().lock();
    channel(0)->updateTime = "2026/01/02";
    channel(1)->updateTime = "2026/01/03";
    channel(2)->updateTime = "2026/01/01";
  }
  struct Case {
    const char* column;
    std::vector<std::string> order;
  };
  // Each click flips the direction, even after switching column: title ascending, title
  // descending, date ascending, date descending, with Alpha on the 3rd, Beta the 2nd, Gamma the
  // 1st.
  const std::vector<Case> cases = {
      {"ChannelTitle", {"Alpha", "Beta", "Gamma"}},
      {"ChannelTitle", {"Gamma", "Beta", "Alpha"}},
      {"ChannelLastUpdate", {"Gamma", "Beta", "Alpha"}},  // oldest first: the direction flipped
      {"ChannelLastUpdate", {"Alpha", "Beta", "Gamma"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    panel().OnColumnClick(c.column);
    EXPECT_EQ(names(panel().store()), c.order);
    EXPECT_EQ(rowTitles(panel().GetChannelListView(), "ChannelTitle"), c.order);
    std::vector<std::string> stored;
    // The index order follows the sort, compared by the folder name of each entry.
    for (const auto& [path, state] : index()) stored.push_back(fs::path(path).parent_path().filename().string());
    EXPECT_EQ(stored, c.order);
  }
}

// Timer 100 follows the video list: an episode added to it shows state 3, one no longer in it
// state 2 again, also when the list was emptied; without the video page nothing changes.
TEST_F(ChannelCommandsTest, TheFeedTimerSyncsTheStatesWithTheVideoList) {
  struct Case {
    const char* name;
    bool page;
    std::vector<std::string> sources;
    std::vector<int> states;
  };
  // Traces: an emptied list turns both listed episodes back to kItemDownloaded; a source equal to
  // two's video path marks two; a source equal to three's convert path marks three; without the
  // page no state changes.
  const std::vector<Case> cases = {
      {"an emptied list", true, {}, {kItemDownloaded, kItemDownloaded, kItemDownloaded}},
      {"one source", true, {feeds + "/A/two.mp4"}, {kItemDownloaded, kItemAddedToList, kItemDownloaded}},
      {"a converted source", true, {"/save/three.mp4"}, {kItemDownloaded, kItemDownloaded, kItemAddedToList}},
      {"no video page", false, {}, {kItemAddedToList, kItemDownloaded, kItemAddedToList}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window.reset();
    const std::string folderA = feeds + "/A/";
    writeChannel("A", {{"one", kItemAddedToList, folderA + "one.mp4"}, {"two", kItemDownloaded, folderA + "two.mp4"},
                       {"three", kItemAddedToList, folderA + "three.mp4"}});
    listChannels({"A"});
    std::unique_ptr<VideoPageHost> host;
    if (c.page) {
      host = std::make_unique<VideoPageHost>();
      ASSERT_TRUE(host->found());
      host->setSources(c.sources);
      lp::SetMainWindow(host.get());
    }
    open();
    {
      auto hold = panel().store().channels().lock();
      // Three's convert path is set after opening, so only the convert-path match can mark it in
      // "a converted source".
      channel(0)->items[2]->itemConvertPath = "/save/three.mp4";
    }
    window->OnFeedTimer();
    // The first tick changes the states; the state column's text follows on the second.
    window->OnFeedTimer();  // the texts follow at the next tick
    std::vector<int> states;
    for (const auto& item : channel(0)->items) states.push_back(item->itemStatus);
    EXPECT_EQ(states, c.states);
    EXPECT_EQ(storedStates("A"), c.states);
    // Resource 287 or 288 is expected depending on the first row's state.
    EXPECT_EQ(panel().GetItemListView()->GetElement(0)->GetText("State"), lp::resString(c.states[0] == kItemDownloaded ? 287 : 288));
    // The main window pointer is cleared before the host is destroyed at the end of the iteration.
    lp::SetMainWindow(nullptr);
    window.reset();
  }
}

// An episode the feed window deletes takes its file's row off the video list; a protected
// episode, an episode not selected and rows of other names stay.
TEST_F(ChannelCommandsTest, DeletedEpisodesLeaveTheVideoList) {
  const std::string folderA = feeds + "/A/";
  fs::create_directories(folderA);
  const std::string deleted = folderA + "Ep One good(1).mp4", protectedFile = folderA + "kept.mp4",
                    unselected = folderA + "two.mp4";
  for (const std::string& file : {deleted, protectedFile, unselected}) lp::test::writeText(file, "v");
  writeChannel("A", {{"one", kItemAddedToList, deleted},
                     {"kept", kItemAddedToList, protectedFile, {}, 1},
                     {"two", kItemAddedToList, unselected}});
  listChannels({"A"});
  VideoPageHost host;
  ASSERT_TRUE(host.found());
  // A path that differs only in case, one with an extra suffix and one in another folder all stay,
  // so removal needs the exact full path.
  const std::vector<std::string> others = {folderA + "ep one good(1).mp4", deleted + ".mp4", "/elsewhere/Ep One good(1).mp4"};
  std::vector<std::string> listed = {deleted, protectedFile, unselected};
  listed.insert(listed.end(), others.begin(), others.end());
  host.setSources(listed);
  lp::SetMainWindow(&host);
  open();
  // Rows 0 and 1 are deleted; row 1 is protected and must survive, with its file and its row.
  deleteItems({0, 1});
  EXPECT_FALSE(fs::exists(deleted));
  std::vector<std::string> left;
  for (const QString& name : host.sourceNames()) left.push_back(name.toStdString());
  std::vector<std::string> expected = {protectedFile, unselected};
  expected.insert(expected.end(), others.begin(), others.end());
  EXPECT_EQ(left, expected);
}

// A channel deleted with its files takes its downloads off the video list, as deleted
// episodes do; one deleted keeping its files leaves them there.
TEST_F(ChannelCommandsTest, AChannelDeletedWithItsFilesLeavesTheVideoList) {
  struct Case {
    const char* name;
    int filesAnswer;
    bool listed;
  };
  for (const Case& c : {Case{"with its files", lp::IDYES, false}, Case{"keeping its files", lp::IDNO, true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(feeds);
    const std::string folderB = feeds + "/B/";
    fs::create_directories(folderB);
    const std::string first = folderB + "Ep 1.mp4", second = folderB + "Ep 2.mp4", other = feeds + "/A/a1.mp4";
    for (const std::string& file : {first, second}) lp::test::writeText(file, "v");
    VideoPageHost host;
    ASSERT_TRUE(host.found());
    host.setSources({first, other, second});
    lp::SetMainWindow(&host);
    // Ep 1 is in the video list, Ep 2 downloaded, both with files; Ep 3 is new with none.
    threeChannels({{"Ep 1", kItemAddedToList, first}, {"Ep 2", kItemDownloaded, second}, {"Ep 3"}});
    sink.queueAnswer(lp::IDYES);
    sink.queueAnswer(c.filesAnswer);
    panel().OnDeleteChannel();
    ASSERT_EQ(names(panel().store()), (std::vector<std::string>{"A", "C"}));
    // The second download stays on disk only when the files are kept.
    EXPECT_EQ(fs::exists(second), c.listed);
    const QStringList expected = c.listed ? QStringList{QString::fromStdString(first), QString::fromStdString(other),
                                                        QString::fromStdString(second)}
                                          : QStringList{QString::fromStdString(other)};
    // Deleting with files removes both B rows but keeps A's path; keeping the files leaves the
    // list as it was.
    EXPECT_EQ(host.sourceNames(), expected);
    lp::SetMainWindow(nullptr);
    window.reset();
  }
}
