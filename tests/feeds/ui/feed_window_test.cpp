// The feed manager window offscreen on its real stage over a real store: lists, placement, keys,
// the menu's enabling rules, episode deletion and protection on disk, the close, drops, the
// folder switch of the feed page, and the workers' lifetime with a loopback server.
#include "feed_window_fixture.h"
#include "fakes.h"
#include "fileprops/FileInfo.h"
#include "platform/local_path.h"
#include "platform/utf8.h"

#include <QMenu>
#include <QScrollArea>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

TEST_F(FeedWindowTest, ShowsTheStoresChannelsAndTheFirstChannelsEpisodes) {
  writeChannel("A", {{"a1"}, {"a2"}, {"a3"}});
  writeChannel("B", {{"b1"}});
  listChannels({"A", "B"});
  open();
  EXPECT_EQ(panel().GetChannelListView()->GetElementCount(), 2);
  EXPECT_EQ(panel().GetChannelListView()->GetElement(1)->GetText("ChannelTitle"), "B");
  EXPECT_EQ(panel().GetItemListView()->GetElementCount(), 3);
  EXPECT_EQ(panel().GetItemListView()->GetElement(2)->GetText("ItemTitle"), "a3");
  EXPECT_EQ(panel().GetChannelTitle()->GetText(), "A");
  EXPECT_TRUE(panel().GetDisableComment()->isHidden());
}

TEST_F(FeedWindowTest, EmptyStoreShowsTheCommentAndDisablesTheExport) {
  open();
  EXPECT_FALSE(panel().GetDisableComment()->isHidden());
  EXPECT_FALSE(window->IsCommandEnabled(40009));
  EXPECT_TRUE(window->IsCommandEnabled(40004));
  EXPECT_TRUE(window->IsCommandEnabled(40011)) << "the feed settings stay reachable";
}

TEST_F(FeedWindowTest, DescriptionMarkupIsShownAsText) {
  writeChannel("A", {{"a1"}}, "<b>bold</b> &amp; <script>x</script>");
  listChannels({"A"});
  open();
  ASSERT_NE(panel().GetDescriptionBox(), nullptr);
  EXPECT_EQ(panel().GetDescriptionBox()->toPlainText(), "<b>bold</b> &amp; <script>x</script>");
}

TEST_F(FeedWindowTest, EscapeAndEnterNeverCloseTheWindow) {
  open();
  window->activateWindow();
  for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(panel().GetChannelListView(), &press);
    QKeyEvent direct(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &direct);
    pump();
    EXPECT_TRUE(window->isVisible()) << key;
  }
}

TEST_F(FeedWindowTest, FirstStartKeepsTheGivenSizeAndAMaximisedCloseReopensMaximised) {
  open();
  EXPECT_EQ(window->size(), QSize(760, 570));
  window->close();
  ASSERT_FALSE(window->isVisible());
  QRect stored;
  ASSERT_EQ(lp::feed_ui::ReadRssWindowPlacement(screens, stored), 1);
  const QRect normal = stored;

  open();
  window->showMaximized();
  pump();
  window->close();
  ASSERT_EQ(lp::feed_ui::ReadRssWindowPlacement(screens, stored), 3);
  EXPECT_EQ(stored, normal);  // the normal rectangle is not touched
  open();
  EXPECT_TRUE(window->isMaximized());
}

// Edges of any 32 bits in the store (a negative edge is its two's complement) are read within
// 2^24 pixels of the origin, far beyond any screen, so the rectangle made of them holds no number
// that overflowed.
TEST_F(FeedWindowTest, StoredEdgesOfAnyNumberAreReadInRange) {
  constexpr int kFar = 1 << 24;
  const struct {
    uint32_t left, top, right, bottom;
    QRect expected;
  } cases[] = {
      {0x80000000u, 0x80000000u, 0x7FFFFFFFu, 0x7FFFFFFFu, QRect(QPoint(-kFar, -kFar), QPoint(kFar - 1, kFar - 1))},
      {0xFFFFFF9Cu, 0xFFFFFFCEu, 800, 600, QRect(QPoint(-100, -50), QPoint(799, 599))},
  };
  for (const auto& c : cases) {
    const lp::reg::Key key = lp::reg::Key::create(lp::reg::Hive::CurrentUser, lp::feed_ui::kPlacementKey);
    const std::pair<const char*, uint32_t> edges[] = {
        {"left", c.left}, {"top", c.top}, {"right", c.right}, {"bottom", c.bottom}};
    for (const auto& [name, value] : edges) ASSERT_EQ(key.writeDword(name, value), lp::reg::Status::Ok);
    QRect stored;
    lp::feed_ui::ReadRssWindowPlacement(screens, stored);
    EXPECT_EQ(stored, c.expected) << std::hex << c.left << " " << c.right;
  }
}

TEST_F(FeedWindowTest, MenuEnablingFollowsTheSelectedEpisodesState) {
  writeChannel("A", {{"new", kItemNew}, {"downloading", kItemDownloading}, {"tray", kItemTrayConverting},
                     {"not a video", kItemNotVideo}, {"done", kItemDownloaded}});
  listChannels({"A"});
  open();
  struct Case {
    int row;
    bool del, append, cancel;
  };
  for (const Case& c : std::vector<Case>{{0, true, true, false}, {1, false, false, true}, {2, false, false, false},
                                         {3, true, false, false}, {4, true, true, false}}) {
    selectItem(c.row);
    EXPECT_EQ(window->IsCommandEnabled(40019), c.del) << c.row;
    EXPECT_EQ(window->IsCommandEnabled(40054), c.del) << c.row;
    EXPECT_EQ(window->IsCommandEnabled(40021), c.append) << c.row;
    EXPECT_EQ(window->IsCommandEnabled(40048), c.append) << c.row;
    EXPECT_EQ(window->IsCommandEnabled(40052), c.cancel) << c.row;
  }
  // The channel with busy episodes can be neither deleted nor updated.
  panel().GetChannelListView()->SetElementSelect(0, true);
  EXPECT_FALSE(window->IsCommandEnabled(40015));
  EXPECT_FALSE(window->IsCommandEnabled(40017));
  EXPECT_TRUE(window->IsCommandEnabled(40009));
}

TEST_F(FeedWindowTest, DeletingANumberedDuplicateRemovesOnlyItsOwnFile) {
  const std::string folder = feeds + "/A/";
  lp::test::TempFolder outside;
  const std::string outsideFile = (outside.path() / "same.mp4").string();
  fs::create_directories(folder);
  for (const std::string& file : {folder + "same.mp4", folder + "same(1).mp4", outsideFile}) lp::test::writeText(file, "v");
  writeChannel("A", {{"same", kItemDownloaded, folder + "same.mp4"},
                     {"same", kItemDownloaded, folder + "same(1).mp4"},
                     {"elsewhere", kItemDownloaded, outsideFile}});
  listChannels({"A"});
  open();
  deleteItems({1, 2});
  EXPECT_TRUE(fs::exists(folder + "same.mp4"));  // the first candidate name is another episode's
  EXPECT_FALSE(fs::exists(folder + "same(1).mp4"));
  EXPECT_TRUE(fs::exists(outsideFile));  // not the store's to delete
  EXPECT_EQ(storedEpisodes("A"), (std::vector<std::pair<std::string, int>>{{"same", 0}}));
}

TEST_F(FeedWindowTest, ProtectionToggledAfterASortLandsOnTheRightEpisodeOnDisk) {
  writeChannel("A", {{"gamma", kItemDownloaded}, {"alpha", kItemDownloaded}, {"beta", kItemDownloaded}});
  listChannels({"A"});
  open();
  panel().OnColumnClick("ItemTitle");  // sorted (ascending first) without being written
  auto* items = panel().GetItemListView();
  int row = -1;
  for (int i = 0; i < items->GetElementCount(); ++i)
    if (items->GetElement(i)->GetText("ItemTitle") == "alpha") row = i;
  ASSERT_EQ(row, 0);  // the order changed: stored first is gamma
  selectItem(row);
  panel().OnCommand({"ItemListView", "ProtectedFlg", CPnHookCommandSender::ItemPtr2String(items->GetElement(row)), "5,5"});
  for (const auto& [title, protect] : storedEpisodes("A")) EXPECT_EQ(protect, title == "alpha" ? 1 : 0) << title;
  EXPECT_NE(items->GetElement(row)->GetDrawModule()->GetPicture("Icon"), nullptr);
}

TEST_F(FeedWindowTest, ClosingAnsweredNoKeepsTheDownloadAndYesLeavesNoBusyEpisode) {
  auto server = serve();
  writeChannel("A", {{"drip", kItemNew, {}, server->url("/drip/one.mp4")}, {"tray", kItemTrayDownloading},
                     {"converting", kItemTrayConverting}});
  listChannels({"A"});
  open();
  startDownload(0);
  sink.queueAnswer(lp::IDNO);
  window->close();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(channel(0)->items[0]->itemStatus, kItemDownloading);
  sink.queueAnswer(lp::IDYES);
  window->close();
  EXPECT_FALSE(window->isVisible());
  std::vector<int> states;
  for (const auto& item : channel(0)->items) states.push_back(item->itemStatus);
  EXPECT_EQ(states, (std::vector<int>{kItemNew, kItemNew, kItemDownloaded}));
  EXPECT_EQ(claimOf("A"), "none");
  EXPECT_FALSE(fs::exists(feeds + "/A/drip.mp4"));
}

TEST_F(FeedWindowTest, ReopenedWindowDownloadsAgain) {
  auto server = serve();
  release = true;
  writeChannel("A", {{"drip", kItemNew, {}, server->url("/drip/one.mp4")}});
  listChannels({"A"});
  open();
  window->close();
  open();
  selectItem(0);
  panel().AppendVideoToList();
  EXPECT_TRUE(waitFor([&] { return channel(0)->items[0]->itemStatus == kItemDownloaded; }));
}

TEST_F(FeedWindowTest, ShowingTheWindowDuringADownloadRebuildsTheListsFromMemory) {
  auto server = serve();
  writeChannel("A", {{"drip", kItemNew, {}, server->url("/drip/one.mp4")}, {"a2"}});
  listChannels({"A"});
  open();
  startDownload(0);
  const ItemPtr downloading = channel(0)->items[0];
  window->hide();
  open();  // the store is not read again under the running worker
  EXPECT_EQ(channel(0)->items[0], downloading);
  EXPECT_EQ(panel().GetItemListView()->GetElementCount(), 2);
  release = true;
  EXPECT_TRUE(waitFor([&] { return downloading->itemStatus == kItemDownloaded; }));
  EXPECT_TRUE(fs::exists(feeds + "/A/drip.mp4"));
}

TEST_F(FeedWindowTest, CancellingThenDeletingAnEpisodeMidBodyLeavesNoFile) {
  auto server = serve();
  writeChannel("A", {{"drip", kItemNew, {}, server->url("/drip/one.mp4")}, {"a2"}});
  listChannels({"A"});
  open();
  startDownload(0);
  const ItemPtr cancelled = channel(0)->items[0];
  panel().CancelItemDownload();
  sink.setDefaultAnswer(lp::IDYES);
  panel().DeleteSelectedItems();
  EXPECT_EQ(cancelled->itemStatus, kItemNew);
  EXPECT_EQ(storedEpisodes("A"), (std::vector<std::pair<std::string, int>>{{"a2", 0}}));
  ASSERT_TRUE(waitFor([&] { return !panel().IsWorking(); }));
  EXPECT_EQ(claimOf("A"), "none");
  for (const auto& entry : fs::directory_iterator(feeds + "/A"))
    EXPECT_EQ(entry.path().filename(), "channel.xml");
}

TEST_F(FeedWindowTest, ExportWritesTheChosenPathAndImportsBack) {
  writeChannel("A", {{"a1"}});
  writeChannel("B", {{"b1"}});
  listChannels({"A", "B"});
  open();
  lp::test::ScriptedFilePicker picker;
  lp::test::TempFolder chosen;
  const QString target = QString::fromStdString((chosen.path() / "mine").string());
  picker.queueAnswer(target);
  window->OnMenuCommand(40009);
  const fs::path written = chosen.path() / "mine.opml";
  ASSERT_TRUE(fs::exists(written));
  EXPECT_FALSE(fs::exists(fs::current_path() / "mine.opml"));
  // Back in: both feeds are already subscribed, nothing is added.
  picker.queueAnswer(QString::fromStdString(written.string()));
  window->OnMenuCommand(40007);
  EXPECT_EQ(panel().store().GetChannelCount(), 2);
  EXPECT_EQ(panel().store().AlreadySubscribedList(), "A\r\nB\r\n");
}

TEST_F(FeedWindowTest, DestroyingTheWindowDuringUpdateAllAndADownloadJoinsTheWorkers) {
  auto server = serve();
  writeChannel("A", {{"drip", kItemNew, {}, server->url("/drip/one.mp4")}});
  writeChannel("B", {{"b1"}});
  listChannels({"A", "B"});
  {
    // B's feed is served slowly too: the update waits on the network while the window goes.
    CRSSMamager setup(FeedRole::FeedTray, settings);
    setup.GetChannel(1)->url = server->url("/drip/feed.xml");
    setup.GetChannel(1)->WriteChannelXml(setup.GetChannel(1)->userDefXmlName);
  }
  open();
  startDownload(0);
  panel().UpdateAllChannels();
  window.reset();  // cancels and joins; a sanitizer build checks nothing outlives it
  EXPECT_EQ(claimOf("A"), "none");
  EXPECT_EQ(lp::feed_ui::CurrentPickUp(), nullptr);
}

TEST_F(FeedWindowTest, AWorkersBoxPostedBeforeTheCloseIsDropped) {
  open();
  std::thread worker([&] { panel().ShowFeedMessage(292, "late"); });
  worker.join();
  panel().ForgetPostedMessages();
  pump();
  EXPECT_TRUE(sink.shown().empty());
  std::thread next([&] { panel().ShowFeedMessage(292, "shown"); });
  next.join();
  pump();
  ASSERT_EQ(sink.shown().size(), 1u);
  EXPECT_TRUE(sink.shown()[0].text.contains("shown"));
  EXPECT_EQ(sink.shown()[0].caption, "Lumaport 3");
}

TEST_F(FeedWindowTest, TheFeedPageKeepsTheFolderWhileADownloadRuns) {
  auto server = serve();
  writeChannel("A", {{"drip", kItemNew, {}, server->url("/drip/one.mp4")}});
  listChannels({"A"});
  lp::test::TempFolder other;
  // The settings dialog on its feed page: the user picks another folder and presses OK.
  lp::feed_ui::feedDialogs().feedSettings = [&](QWidget* owner) {
    lp::settings_pages::FeedPagePresenter page(lp::settings_dialog::pageContext(owner));
    page.load();
    page.control(lp::settings_pages::feed_ids::kFolder).text = other.path().string();
    return page.apply();
  };
  open();
  startDownload(0);
  window->OnMenuCommand(40011);
  EXPECT_EQ(panel().store().GetRssFolder(), feeds);
  release = true;
  ASSERT_TRUE(waitFor([&] { return channel(0)->items[0]->itemStatus == kItemDownloaded; }));
  ASSERT_TRUE(waitFor([&] { return !panel().isBusy(); }));
  window->OnMenuCommand(40011);
  EXPECT_EQ(panel().store().GetRssFolder(), other.path().string());
}

TEST_F(FeedWindowTest, ADroppedAddressIsTakenAsACopyAndNeverReplacesTheIndex) {
  auto server = serve();
  writeChannel("A", {{"a1"}});
  listChannels({"A"});
  open();
  QMimeData drag;
  drag.setText(QString::fromStdString(server->url("/feed/channelInfo.xml")) + "\r\nmore text");
  auto* list = panel().GetChannelListView();
  EXPECT_EQ(list->OnDragEnter(&drag, {}), kDropEffectCopy);
  EXPECT_EQ(list->OnDrop(&drag, {}), kDropEffectCopy);
  EXPECT_EQ(panel().store().GetChannelCount(), 2);
  EXPECT_EQ(index().size(), 2u);  // channelInfo.xml is still the index
  EXPECT_TRUE(wasRequested(*server, "/feed/channelInfo.xml"));
  // Dropped again: already subscribed.
  EXPECT_EQ(list->OnDrop(&drag, {}), kDropEffectNone);
  EXPECT_TRUE(sink.shown().back().text.contains("already subscribed"));
  EXPECT_EQ(sink.shown().back().caption, "Lumaport 3");
}

// A list whose name is no UTF-8 (Latin-1 bytes) is read by those bytes; the refusal of another
// file shows its name as text.
namespace {

std::string writeOpmlList(const fs::path& file, const std::string& feedUrl) {
  lp::test::writeText(file.string(), "<?xml version=\"1.0\"?><opml version=\"1.1\"><body><outline title=\"X\" xmlUrl=\"" +
                                         feedUrl + "\"/></body></opml>");
  return file.string();
}

}  // namespace

TEST_F(FeedWindowTest, ADroppedOpmlFileImportsAndOtherFilesAreNamed) {
  auto server = serve();
  open();
  const std::string opml = writeOpmlList(folder.path() / "list \xE9t\xE9.opml", server->url("/feed/x.xml"));
  const std::string text = (folder.path() / "notes \xE9t\xE9.txt").string();
  lp::test::writeText(text, "hello");
  QMimeData drag;
  drag.setUrls({lp::test::fileUrlOfBytes(opml), lp::test::fileUrlOfBytes(text)});
  drag.setText("file list as text");
  EXPECT_EQ(panel().GetChannelListView()->OnDrop(&drag, {}), kDropEffectCopy);
  EXPECT_EQ(panel().store().GetChannelCount(), 1);
  EXPECT_EQ(panel().GetChannelListView()->GetElementCount(), 1);
  ASSERT_FALSE(sink.shown().empty());
  EXPECT_TRUE(sink.shown().back().text.contains(lp::localpath::shown(lp::localpath::fromBytes(text))));
}

TEST_F(FeedWindowTest, AnOpmlFileChosenByItsBytesImports) {
  auto server = serve();
  open();
  const std::string opml = writeOpmlList(folder.path() / "list \xE9t\xE9.opml", server->url("/feed/x.xml"));
  lp::test::ScriptedFilePicker picker;
  picker.queueAnswer(lp::localpath::fromBytes(opml));
  window->OnMenuCommand(40007);
  EXPECT_EQ(panel().store().GetChannelCount(), 1);
}

TEST_F(FeedWindowTest, ThePickUpHandleReachesTheStoreUntilThePanelGoes) {
  writeChannel("A", {{"a1", kItemDownloaded}});
  listChannels({"A"});
  open();
  auto handle = lp::feed_ui::CurrentPickUp();
  ASSERT_NE(handle, nullptr);
  handle->MarkItemConverted("/save/a1.mp4", "http://v/A/a1.mp4");
  EXPECT_EQ(channel(0)->items[0]->itemStatus, kItemAddedToList);
  EXPECT_EQ(channel(0)->items[0]->itemConvertPath, "/save/a1.mp4");
  window.reset();
  EXPECT_EQ(lp::feed_ui::CurrentPickUp(), nullptr);
  handle->MarkItemConverted("/save/other.mp4", "http://v/A/a1.mp4");  // inert
  handle->RequestReload();
  pump();
}

// A right press opens the channel menu; its release, even after the pointer was dragged onto an
// item, chooses nothing: only a press and release inside the menu runs a command.
TEST_F(FeedWindowTest, TheReleaseThatOpenedTheChannelMenuChoosesNothing) {
  writeChannel("A", {{"a1"}});
  listChannels({"A"});
  open();
  int intros = 0;
  lp::feed_ui::feedDialogs().channelIntro = [&](QWidget*, const CRSSChannelInfo&) {
    ++intros;
    return std::function<void()>([] {});
  };
  auto* list = panel().GetChannelListView();
  const QPoint row = list->GetViewport()->mapTo(window.get(), list->ElementRect(0).center());
  bool opened = false, openAfterRelease = false;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    opened = true;
    QAction* intro = nullptr;
    for (QAction* action : menu->actions())
      if (action->data().toInt() == 40038) intro = action;
    if (!intro) {
      menu->close();
      return;
    }
    // The right button still held, the pointer goes onto the item and is let go there.
    const QPoint at = menu->actionGeometry(intro).center();
    for (int step = 8; step >= 0; --step) QTest::mouseMove(menu->windowHandle(), at + QPoint(step, step));
    QTest::mouseRelease(menu->windowHandle(), Qt::RightButton, {}, at);
    openAfterRelease = menu->isVisible();
    if (openAfterRelease) QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, at);
  });
  QTest::mousePress(window->windowHandle(), Qt::RightButton, {}, row);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(openAfterRelease);
  EXPECT_EQ(intros, 1);  // the click inside chose it
}

// The failure boxes of one batch come one at a time: the download worker waits for each. A close
// while a box is up does not wait for it.
TEST_F(FeedWindowTest, FailureBoxesOfOneBatchComeOneAtATimeAndACloseEndsTheWait) {
  auto server = serve();
  writeChannel("A", {{"one", kItemNew, {}, server->url("/nolength/one.mp4")},
                     {"two", kItemNew, {}, server->url("/nolength/two.mp4")},
                     {"three", kItemNew, {}, server->url("/nolength/three.mp4")}});
  listChannels({"A"});
  open();
  std::vector<int> downloadingAtBox;
  sink.whileShown = [&](const lp::MessageRequest& request) {
    if (!request.text.contains("nolength")) return;
    int downloading = 0;
    for (const ItemPtr& item : channel(0)->items) downloading += item->itemStatus == kItemDownloading;
    downloadingAtBox.push_back(downloading);
    if (downloadingAtBox.size() == 2) {
      sink.queueAnswer(lp::IDYES);  // "downloads are running: close?"
      window->close();
    }
  };
  panel().GetItemListView()->SetSelectAll(true);
  panel().AppendVideoToList();
  ASSERT_TRUE(waitFor([&] {
    pump();
    return !panel().isBusy() && downloadingAtBox.size() >= 2;
  }));
  sink.whileShown = nullptr;
  // The box of episode one came while two and three still waited; the close ended the batch.
  EXPECT_EQ(downloadingAtBox, (std::vector<int>{3, 2}));
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(channel(0)->items[2]->itemStatus, kItemNew);
}

// An index that is no index (a web page saved over it) is set aside and the copy of its last save
// restores the channels; the window says so once, naming where the index went.
TEST_F(FeedWindowTest, AnIndexSetAsideIsSaidOnceInTheWindow) {
  writeChannel("A", {{"a1"}});
  listChannels({"A"});
  fs::copy_file(feeds + "/channelInfo.xml", feeds + "/" + kChannelInfoCopyFileName);
  lp::test::writeText(feeds + "/channelInfo.xml", "<?xml version=\"1.0\"?><html><body>Not found</body></html>");
  testing::internal::CaptureStderr();
  open();
  pump();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(panel().GetChannelListView()->GetElementCount(), 1);
  std::string aside;
  for (const auto& entry : fs::directory_iterator(feeds))
    if (entry.path().filename().string().starts_with("channelInfo.xml.damaged-")) aside = entry.path().string();
  ASSERT_FALSE(aside.empty());
  ASSERT_EQ(sink.shown().size(), 1u);
  EXPECT_EQ(sink.shown()[0].text, lp::FormatText(lp::resString(15430), QString::fromStdString(aside)));
  window->close();
  pump();
  open();
  pump();
  EXPECT_EQ(sink.shown().size(), 1u);
}

// "Feed directory" with no web browser to take it says so, giving the address to copy, as the
// support site does.
TEST_F(FeedWindowTest, FeedDirectoryWithoutABrowserGivesTheAddress) {
  lp::reg::Key::create(lp::reg::Hive::LocalMachine, fileprops::kProductKeyPath)
      .writeString("SUPPORT_SITE_ADDRESS", "https://support.example.test/lp3/");
  open();
  const QString address = QString::fromStdString(lp::feed_ui::FeedDirectoryAddress());
  ASSERT_FALSE(address.isEmpty());
  lp::test::RecordingDesktopOpener opener;
  opener.succeeds = false;
  SetWebUrlOpener(&opener);
  window->OnMenuCommand(40025);
  SetWebUrlOpener(nullptr);
  EXPECT_EQ(opener.urls, std::vector<std::string>{address.toStdString()});
  ASSERT_EQ(sink.shown().size(), 1u);
  EXPECT_TRUE(sink.shown()[0].text.contains(address)) << sink.shown()[0].text.toStdString();
}

// At twice the scale on a 1366 x 768 screen the work area, 683 x 384, is below the layout's
// minimum: the items keep that minimum and scroll, so each list keeps a whole row, which shows
// once scrolled to, and the empty store's note stays clear of the buttons under it.
TEST_F(FeedWindowTest, BelowTheLayoutsMinimumEachListKeepsAWholeRowInReach) {
  static const FixedScreens small({683, 384}, 0);
  lp::SetScreenInfo(&small);
  for (const bool episodes : {false, true}) {
    SCOPED_TRACE(episodes ? "a channel of three episodes" : "no channel");
    window.reset();
    if (episodes) {
      writeChannel("A", {{"a1"}, {"a2"}, {"a3"}});
      listChannels({"A"});
    }
    open();
    window->resize(683, 384);
    pump();
    auto* scroll = window->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    if (episodes) {
      for (CPnItemListView* list : std::initializer_list<CPnItemListView*>{panel().GetChannelListView(), panel().GetItemListView()}) {
        SCOPED_TRACE(list->objectName().toStdString());
        // The row's whole height (its columns may run past the list's width and scroll).
        const QRect row = list->ElementRect(0);
        const QWidget* rows = list->GetViewport();
        EXPECT_TRUE(row.top() >= 0 && row.bottom() <= rows->rect().bottom()) << row.height() << " in " << rows->height();
        const QPoint inItems = rows->mapTo(scroll->widget(), QPoint(0, row.center().y()));
        scroll->ensureVisible(inItems.x(), inItems.y(), 0, row.height() / 2);
        const int top = rows->mapTo(scroll->viewport(), row.topLeft()).y();
        EXPECT_TRUE(top >= 0 && top + row.height() <= scroll->viewport()->height());
      }
    } else {
      const QRect note = panel().GetDisableComment()->geometry();
      for (const char* name : {"AddChannel", "DeleteButton", "RSSUpdate"}) {
        auto* button = panel().SearchChild<CPnItem>(QString::fromLatin1(name), QStringLiteral("CPnItemButton"));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_FALSE(note.intersects(button->geometry())) << name;
      }
    }
  }
}

// A feed whose description is one word of nearly 5 MiB (as much as a subscription takes): the
// window shows the channel and keeps answering, its description box holding the text cut at the
// bound and ended by "…".
TEST_F(FeedWindowTest, AOneWordDescriptionOfMegabytesIsShownBoundedAndTheWindowAnswers) {
  const std::string word((5 << 20) - 4096, 'w');
  LoopbackServer server([&](const HttpRequest&, HttpConnection& c) {
    c.send(LoopbackServer::response(
        200, "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Long</title><description>" + word +
                 "</description><item><title>one</title><enclosure url=\"http://v/one.mp4\" length=\"1000\" "
                 "type=\"video/mp4\"/></item></channel></rss>"));
  });
  open();
  QMimeData drag;
  drag.setText(QString::fromStdString(server.url("/long.xml")));
  ASSERT_EQ(panel().GetChannelListView()->OnDrop(&drag, {}), kDropEffectCopy);
  QPlainTextEdit* box = panel().GetDescriptionBox();
  ASSERT_NE(box, nullptr);
  // The shown channel is painted, and a call queued behind the paint runs.
  box->viewport()->update();
  bool answered = false;
  QMetaObject::invokeMethod(window.get(), [&] { answered = true; }, Qt::QueuedConnection);
  EXPECT_TRUE(waitFor([&] {
    QApplication::processEvents();
    return answered;
  }));
  EXPECT_EQ(panel().GetChannelTitle()->GetText(), "Long");
  const QString shown = box->toPlainText();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("www")));
  EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
  EXPECT_LE(size_t(shown.toUtf8().size()), lp::utf8::kShownTextBytes);
}
