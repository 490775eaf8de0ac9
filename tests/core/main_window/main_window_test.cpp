#include "main_window/converter_dlg.h"

#include "appstate/app_state.h"
#include "clip_fixture.h"
#include "fake_pages.h"
#include "fake_screens.h"
#include "told_decoration.h"
#include "fakes.h"
#include "main_window/placement.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "recording_message_sink.h"
#include "settings/settings_store.h"
#include "stage_glue/stage_custom.h"
#include "test_support.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QWindow>

#include "key_click.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace {

namespace fs = std::filesystem;
using lp::test::FakePhotoPage;
using lp::test::FakeVideoPage;

std::vector<std::string>* g_calls = nullptr;
std::function<void(const std::string&)> g_onCall;
FakeVideoPage* g_video = nullptr;
FakePhotoPage* g_photo = nullptr;

class FakeFeedWindow : public lp::FeedManagerWindow {
 public:
  QWidget* window() const override { return const_cast<QWidget*>(&widget); }
  CPnStageCustom* stage() const override { return nullptr; }
  bool IsAddChannelDialogOpen() const override { return addChannelOpen; }
  bool HasDownloadingItems() override { return downloading; }
  void ResetDownloadingItems() override { g_calls->push_back("feed ResetDownloadingItems"); }
  bool IsShowingOwnDialog() const override { return false; }
  void SaveChannelInfoIfRewriteFlag() override { g_calls->push_back("feed SaveChannelInfo"); }
  QWidget widget;
  bool addChannelOpen = false;
  bool downloading = false;
};

// A wizard that finishes when told to (done), and when the program ends with it open after
// its settings were written (applied).
class CountingWizard : public lp::FirstRunWizard {
 public:
  CountingWizard(int& runs, std::function<void(bool)>& done) : runs_(runs), done_(done) {}
  void Start(std::function<void(bool)> done) override {
    ++runs_;
    done_ = std::move(done);
  }
  void EndWithProgram() override {
    if (applied && done_) std::exchange(done_, nullptr)(true);
  }
  bool applied = false;

 private:
  int& runs_;
  std::function<void(bool)>& done_;
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAppStateForTests();
    const char* bin = std::getenv("LP_TEST_BIN_DIR");
    const char* source = std::getenv("LP_SOURCE_DIR");
    ASSERT_TRUE(bin && source);
    lp::setAppResources(lp::ResourceBundle::load("LumaportRes", bin));
    qputenv("LP_PROGRAM_DATA", QByteArray(source) + "/res/data");
    g_calls = &calls_;
    CPnClassFactoryCustom::ClearItemClasses();
    RegisterPlaceholderItems();
    RegisterMenuBarItem();
    CPnClassFactoryCustom::RegisterItemClass(QStringLiteral("CPnItemMovieFileViewerPanel"), [] {
      g_video = new FakeVideoPage;
      g_video->calls = g_calls;
      g_video->onCall = [](const std::string& call) {
        if (g_onCall) g_onCall(call);
      };
      return g_video;
    });
    CPnClassFactoryCustom::RegisterItemClass(QStringLiteral("CPnItemFileViewerPanel"), [] {
      g_photo = new FakePhotoPage;
      g_photo->calls = g_calls;
      return g_photo;
    });
    lp::setMessageSink(&sink_);
    SetFirstRun(1);
  }
  void TearDown() override {
    lp::setMessageSink(nullptr);
    lp::mainWindowParts() = {};
    CPnClassFactoryCustom::ClearItemClasses();
    qunsetenv("LP_PROGRAM_DATA");
    lp::setAppResources(nullptr);
    g_video = nullptr;
    g_photo = nullptr;
  }
  // Calls of the page logged since mark, in order.
  std::vector<std::string> callsSince(size_t mark) const {
    return {calls_.begin() + static_cast<long>(std::min(mark, calls_.size())), calls_.end()};
  }
  bool called(const std::string& call) const {
    return std::find(calls_.begin(), calls_.end(), call) != calls_.end();
  }

  lp::test::ScopedRoot root_;
  lp::test::RecordingMessageSink sink_;
  std::vector<std::string> calls_;
};

// Notes events of one type a widget receives, as they come.
class EventWatch : public QObject {
 public:
  EventWatch(QWidget& widget, QEvent::Type type, std::function<void()> seen)
      : widget_(widget), type_(type), seen_(std::move(seen)) {
    widget.installEventFilter(this);
  }
  ~EventWatch() override { widget_.removeEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == type_) seen_();
    return false;
  }

 private:
  QWidget& widget_;
  QEvent::Type type_;
  std::function<void()> seen_;
};

// Runs the window as start-up does with these command-line files until the pages have them.
void runWithStartFiles(CPnConverterDlg& window, const QStringList& files) {
  window.SetStartFiles(files);
  QObject::connect(&window, &CPnConverterDlg::startFilesTaken, &window, [&window] { window.done(0); });
  window.DoModal();
}

// The window shows before any of the command line's files is opened (an inotify watch sees
// every open of them); they are read on a worker and reach the pages in their order.
TEST_F(MainWindowTest, TheCommandLineFilesAreReadAfterTheWindowShowsAndReachThePagesInOrder) {
  const fs::path clip = root_.path() / "a.mp4";
  const fs::path photo = root_.path() / "b.png";
  cliptest::ClipSpec spec;
  spec.durationMs = 500;
  ASSERT_TRUE(cliptest::makeClip(clip, spec));
  QImage(8, 8, QImage::Format_RGB32).save(QString::fromStdString(photo.string()));
  const int opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(inotify_add_watch(opens, clip.c_str(), IN_OPEN), 0);
  ASSERT_GE(inotify_add_watch(opens, photo.c_str(), IN_OPEN), 0);
  std::optional<bool> openedBeforeShown;
  bool visibleWhenAdded = false;
  CPnConverterDlg window;
  EventWatch shown(window, QEvent::Show, [&] {
    char events[4096];
    if (!openedBeforeShown) openedBeforeShown = ::read(opens, events, sizeof events) > 0;
  });
  g_onCall = [&](const std::string& call) {
    if (call.rfind("AddSourceFile ", 0) == 0) visibleWhenAdded = window.isVisible();
  };
  runWithStartFiles(window, {QString::fromStdString(clip.string()), QString::fromStdString(photo.string())});
  g_onCall = nullptr;
  ::close(opens);
  EXPECT_EQ(openedBeforeShown, false);
  EXPECT_TRUE(visibleWhenAdded);
  ASSERT_NE(g_video, nullptr);
  ASSERT_NE(g_photo, nullptr);
  std::vector<std::string> setUp;
  for (const auto& c : calls_) {
    if (c.rfind("Init", 0) == 0 || c.rfind("SetOwner", 0) == 0 || c.rfind("Add", 0) == 0 ||
        c.rfind("ShowFeedManager", 0) == 0)
      setUp.push_back(c);
  }
  // The video page's feed manager window is made hidden during the set-up.
  EXPECT_EQ(setUp, (std::vector<std::string>{"InitPanel", "SetOwnerWindow host", "ShowFeedManager 0", "InitPanel",
                                             "SetOwnerWindow host", "AddSourceFile " + clip.string(),
                                             "AddSourceFileList " + photo.string()}));
  EXPECT_TRUE(window.MovieList().isEmpty());
  EXPECT_TRUE(window.StillList().isEmpty());
  EXPECT_EQ(lp::GetMainWindow(), &window);
  EXPECT_TRUE(window.IsMoviePanelSelected());  // videos given: the video page first
}

// A short clip for the command line; empty when it could not be made.
QString halfSecondClip(const fs::path& folder) {
  const fs::path clip = folder / "a.mp4";
  cliptest::ClipSpec spec;
  spec.durationMs = 500;
  return cliptest::makeClip(clip, spec) ? QString::fromStdString(clip.string()) : QString();
}

// Cancel while the command line's files are read ends the wait at once: the window is enabled
// again and no page receives a file. The click is queued at the show, before the worker can post.
TEST_F(MainWindowTest, CancelWhileTheCommandLineFilesAreReadEndsTheWait) {
  const QString clip = halfSecondClip(root_.path());
  ASSERT_FALSE(clip.isEmpty());
  CPnConverterDlg window;
  EventWatch shown(window, QEvent::Show, [&] {
    QMetaObject::invokeMethod(
        &window, [&] { window.loadingBox()->Item<QPushButton>(1069)->click(); }, Qt::QueuedConnection);
  });
  runWithStartFiles(window, {clip});
  EXPECT_FALSE(called("AddSourceFile " + clip.toStdString()));
  EXPECT_TRUE(window.isEnabled());
  EXPECT_FALSE(window.loadingBox()->isVisible());
  EXPECT_EQ(window.loadingBox()->IsCanceled(), 0);
}

// The window takes its stored frame before anything makes its native window (the loading box
// does, for videos on the command line): a window made first takes its position as its
// client's, and its title bar would start above the stored frame.
TEST_F(MainWindowTest, TheStoredFrameIsPlacedBeforeTheNativeWindowIsMade) {
  const QString clip = halfSecondClip(root_.path());
  ASSERT_FALSE(clip.isEmpty());
  const QRect stored(20, 10, 1100, 700);
  lp::test::FakeScreens screens({0, 0, 1920, 1080}, 40);
  lp::SetScreenInfo(&screens);
  lp::WindowPlacement(screens).OnDestroy(false, lp::kShowNormal, stored);
  {
    CPnConverterDlg window;
    std::optional<QRect> placedWhenMade;
    EventWatch made(window, QEvent::WinIdChange, [&] {
      if (!placedWhenMade) placedWhenMade = window.testAttribute(Qt::WA_Moved) ? window.geometry() : QRect();
    });
    runWithStartFiles(window, {clip});
    // Not decorated yet: the client takes the whole frame.
    EXPECT_EQ(placedWhenMade, stored);
  }
  lp::SetScreenInfo(nullptr);
}

// A window manager may take the window into its care while the command line's videos are added
// (the loading box is its transient) and give it the stored frame as its client: the window is
// placed again before it shows, or its frame would grow by the decoration at every start.
TEST_F(MainWindowTest, AWindowSizedWhileAddingShowsItsStoredFrame) {
  const QString clip = halfSecondClip(root_.path());
  ASSERT_FALSE(clip.isEmpty());
  const QRect stored(120, 80, 1100, 650);
  const QMargins decoration(1, 20, 1, 5);
  lp::test::FakeScreens screens({0, 0, 1920, 1080}, 40);
  lp::SetScreenInfo(&screens);
  lp::test::ToldDecoration told(decoration);
  lp::WindowPlacement(screens).OnDestroy(false, lp::kShowNormal, stored);
  {
    CPnConverterDlg window;
    g_onCall = [&](const std::string& call) {
      if (call.rfind("AddSourceFile ", 0) == 0) window.resize(stored.size());
    };
    // The geometry the window shows with, before the test's platform fits it to its own screen.
    QRect shown;
    EventWatch watch(window, QEvent::Show, [&] { shown = window.geometry(); });
    runWithStartFiles(window, {clip});
    g_onCall = nullptr;
    EXPECT_EQ(shown, stored.marginsRemoved(decoration));
  }
  lp::SetScreenInfo(nullptr);
}

// A frame kept under an earlier, smaller minimum grows to hold the window's minimum, beside the
// decoration where the window manager tells it, as far as the screen allows; a screen too small
// for the minimum keeps the frame in its work area.
TEST_F(MainWindowTest, AStoredFrameSmallerThanTheMinimumGrowsAsFarAsTheScreenHolds) {
  const QMargins decoration(1, 24, 1, 1);
  struct Case {
    bool told;
    QRect screen;
    QRect stored;
    QSize client;
  } cases[] = {
      {true, {0, 0, 1920, 1080}, {20, 10, 800, 600}, kMainWindowMinimumSize},
      {false, {0, 0, 1920, 1080}, {20, 10, 800, 600}, kMainWindowMinimumSize},  // the client takes the frame
      {true, {0, 0, 1920, 1080}, {20, 10, 1200, 800}, QSize(1198, 775)},         // larger: as stored
      {true, {0, 0, 800, 600}, {0, 0, 800, 560}, QSize(798, 535)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.screen.width()) + (c.told ? " told" : ""));
    lp::test::FakeScreens screens(c.screen, 40);
    lp::SetScreenInfo(&screens);
    std::optional<lp::test::ToldDecoration> told;
    if (c.told) told.emplace(decoration);
    lp::WindowPlacement(screens).OnDestroy(false, lp::kShowNormal, c.stored);
    {
      CPnConverterDlg window;
      window.EnsureInitialized();
      EXPECT_EQ(window.size(), c.client);
      EXPECT_EQ(window.minimumSize(), kMainWindowMinimumSize.boundedTo(c.client));
    }
    lp::SetScreenInfo(nullptr);
  }
}

// Cancelling the loading box (its button works while the window is disabled) stops after the
// video being added; the rest are dropped.
TEST_F(MainWindowTest, LoadingBoxCancelStopsAfterTheCurrentVideo) {
  QStringList clips;
  cliptest::ClipSpec spec;
  spec.durationMs = 300;
  for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) {
    const fs::path clip = root_.path() / name;
    ASSERT_TRUE(cliptest::makeClip(clip, spec));
    clips << QString::fromStdString(clip.string());
  }
  CPnConverterDlg window;
  g_onCall = [&window](const std::string& call) {
    // The user's click: a disabled button would ignore it.
    if (call.rfind("AddSourceFile", 0) == 0) window.loadingBox()->Item<QPushButton>(1069)->click();
  };
  runWithStartFiles(window, clips);
  g_onCall = nullptr;
  EXPECT_EQ(std::count_if(calls_.begin(), calls_.end(),
                          [](const std::string& c) { return c.rfind("AddSourceFile", 0) == 0; }),
            1);
  EXPECT_TRUE(window.MovieList().isEmpty());
  EXPECT_EQ(window.loadingBox()->IsCanceled(), 0);  // reset for the next use
  EXPECT_TRUE(window.isEnabled());
}

// The adding roads show the box and disable the main window: the box is a window of its own
// above the main window, not its child, so its Cancel still takes the user's click.
TEST_F(MainWindowTest, TheLoadingBoxCancelWorksWhileTheMainWindowIsDisabled) {
  CPnConverterDlg window;
  window.EnsureInitialized();
  window.show();
  window.ShowLoadingDialog(true);
  window.setEnabled(false);
  CVideoLoadingDlg* box = window.loadingBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->parentWidget(), nullptr);
  ASSERT_NE(box->windowHandle(), nullptr);
  EXPECT_EQ(box->windowHandle()->transientParent(), window.windowHandle());
  EXPECT_TRUE(box->isVisible());
  QPushButton* cancel = box->Item<QPushButton>(1069);
  ASSERT_TRUE(cancel->isEnabled());
  const QPoint centre = cancel->rect().center();
  QMouseEvent press(QEvent::MouseButtonPress, centre, cancel->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, centre, cancel->mapToGlobal(centre), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(cancel, &press);
  QApplication::sendEvent(cancel, &release);
  EXPECT_EQ(box->IsCanceled(), 1);
  window.ShowLoadingDialog(false);
  window.setEnabled(true);
}

TEST_F(MainWindowTest, CloseTable) {
  struct Case {
    const char* name;
    bool adding;
    bool feedVisible, addChannel, downloading;
    int answer;
    std::set<std::string> videoState, photoState;
    bool closes;
    std::vector<std::string> expected;  // calls of the close, in order
  } cases[] = {
      {"adding videos", true, false, false, false, 0, {}, {}, false, {}},
      {"add-channel dialog open", false, true, true, false, 0, {}, {}, false, {}},
      {"downloads, No", false, true, false, true, lp::IDNO, {}, {}, false, {}},
      {"downloads, Yes", false, true, false, true, lp::IDYES, {}, {}, true,
       {"feed ResetDownloadingItems", "SaveSourceList", "SaveMovieSourceList"}},
      // An empty list is saved too: its file of the last close goes.
      {"hidden feed window, empty lists", false, false, false, false, 0, {}, {}, true,
       {"feed SaveChannelInfo", "SaveSourceList", "SaveMovieSourceList"}},
      {"both lists", false, false, false, false, 0, {"HasSources"}, {"HasSources"}, true,
       {"feed SaveChannelInfo", "SaveSourceList", "SaveMovieSourceList"}},
      {"converting", false, false, false, false, 0, {"IsConverting", "HasSources"}, {}, true,
       {"feed SaveChannelInfo", "CancelBatch", "SaveSourceList", "SaveMovieSourceList"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    FakeFeedWindow feed;
    feed.addChannelOpen = c.addChannel;
    feed.downloading = c.downloading;
    if (c.feedVisible) feed.widget.show();
    sink_.setDefaultAnswer(c.answer);
    auto window = std::make_unique<CPnConverterDlg>();
    window->EnsureInitialized();
    g_video->feed = &feed;
    g_video->state = c.videoState;
    g_photo->state = c.photoState;
    g_AddingVideos = c.adding;
    const size_t mark = calls_.size();
    window->close();
    g_AddingVideos = false;
    EXPECT_EQ(window->IsClosing(), c.closes);
    std::vector<std::string> made;
    for (const auto& call : callsSince(mark)) {
      if (call.rfind("feed ", 0) == 0 || call.rfind("Save", 0) == 0 || call == "CancelBatch") made.push_back(call);
    }
    EXPECT_EQ(made, c.expected);
    if (c.closes) {
      EXPECT_EQ(window->GetStage(), nullptr);
    }
    if (c.feedVisible && c.closes) {
      EXPECT_FALSE(feed.widget.isVisible());
    }
    if (!c.closes) g_video->feed = nullptr;
  }
}

// A close without a photo page still saves the video list.
TEST_F(MainWindowTest, CloseSavesTheVideoListWithoutPhotoPage) {
  CPnClassFactoryCustom::RegisterItemClass(QStringLiteral("CPnItemFileViewerPanel"), [] {
    return new CPnItemPlaceholder(QStringLiteral("CPnItemFileViewerPanel"));
  });
  CPnConverterDlg window;
  window.EnsureInitialized();
  g_video->state = {"HasSources"};
  window.close();
  EXPECT_TRUE(called("SaveMovieSourceList"));
}

TEST_F(MainWindowTest, DrivePoll) {
  CPnConverterDlg window;
  window.EnsureInitialized();
  g_video->state = {"IsTargetDriveLost"};
  calls_.clear();
  window.PollDrives();
  window.PollDrives();
  std::vector<std::string> combos;
  for (const auto& c : calls_) {
    if (c.rfind("RefreshDriveCombo", 0) == 0) combos.push_back(c);
  }
  EXPECT_EQ(combos, (std::vector<std::string>{"RefreshDriveCombo 0", "RefreshDriveCombo 1"}));
  // Only a changed drive or a lost target refreshes a page: the photo page had neither.
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "RefreshSettingTexts"), 0);

  for (int which = 0; which < 2; ++which) {
    calls_.clear();
    if (which == 0) g_ModalCount = 1;
    if (which == 1) g_TransferRunning = true;
    window.PollDrives();
    EXPECT_TRUE(calls_.empty()) << which;
    g_ModalCount = 0;
    g_TransferRunning = false;
  }

  // The page that is shown gives its drive to the other one.
  g_video->state.clear();
  g_video->letter = 'E';
  g_photo->letter = 'F';
  window.PollDrives();
  EXPECT_EQ(g_photo->letter, 'E');
}

// The automatic-transfer countdown of a stored WAIT_TIME of any 32 bits: minutes beyond what an
// int of seconds holds count as the longest such wait, never as one wrapped round to none.
TEST_F(MainWindowTest, TheCountdownOfAnyStoredWaitTimeStaysInRange) {
  constexpr int kLongest = INT_MAX / 60 * 60;
  const struct {
    uint32_t stored;
    int seconds;
  } cases[] = {{5, 300}, {0x7FFFFFFFu, kLongest}, {0x80000000u, kLongest}, {0xFFFFFFFFu, kLongest}};
  for (const auto& c : cases) {
    SetWaitTime(static_cast<int>(c.stored));
    CPnConverterDlg window;
    EXPECT_EQ(window.countdownSeconds(), c.seconds) << std::hex << c.stored;
  }
}

TEST_F(MainWindowTest, HandOverFromAWorkerRunsOnTheUiThreadAndNotWhileClosing) {
  CPnConverterDlg window;
  window.EnsureInitialized();
  lp::SendResult result = lp::SendResult::TimedOut;
  std::thread worker([&] { result = window.SendAddVideoFile(QStringLiteral("/v/a.mp4"), 5000); });
  while (!called("AddDownloadedVideo /v/a.mp4")) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  worker.join();
  EXPECT_EQ(result, lp::SendResult::Delivered);
  window.close();
  std::thread late([&] { result = window.SendCopyData(QStringLiteral("/v/b.mp4"), 1000); });
  late.join();
  EXPECT_EQ(result, lp::SendResult::NoReceiver);
  EXPECT_FALSE(called("AddSourceFile /v/b.mp4"));
}

// A file the feed window deleted leaves the video page's list by the window's own call.
TEST_F(MainWindowTest, AFileTheFeedWindowDeletedReachesTheVideoPage) {
  CPnConverterDlg window;
  window.EnsureInitialized();
  lp::MainWindowHost& host = window;
  host.RemoveDeletedVideo(QStringLiteral("/v/gone.mp4"));
  EXPECT_TRUE(called("RemoveDeletedVideo /v/gone.mp4"));
}

// A hand-over worker that asks for a box while the window closes is answered, so the join
// ends (the real sink: nobody would ever answer the box).
TEST_F(MainWindowTest, WorkerBoxDuringCloseDoesNotHoldTheJoin) {
  lp::setMessageSink(nullptr);
  static std::atomic<int> answer{0};
  struct Threads : lp::HandOverThreads {
    void Start(lp::MainWindowHost*, lp::VideoPage*) override {}
    void Stop() override {
      worker = std::thread([] { answer = BrindleMessageBox(QStringLiteral("?"), QString(), lp::MB_YESNO); });
    }
    void Join() override { worker.join(); }
    std::thread worker;
  };
  lp::mainWindowParts().makeHandOverThreads = [] { return std::make_unique<Threads>(); };
  CPnConverterDlg window;
  window.EnsureInitialized();
  window.close();
  EXPECT_TRUE(window.IsClosing());
  EXPECT_EQ(answer.load(), lp::IDNO);
}

TEST_F(MainWindowTest, TheSessionEndAsksOnlyWhileAPageConverts) {
  CPnConverterDlg window;
  window.EnsureInitialized();
  EXPECT_TRUE(window.QueryEndSession());
  EXPECT_TRUE(sink_.shown().empty());
  g_photo->state = {"IsConverting"};
  sink_.queueAnswer(lp::IDCANCEL);
  sink_.queueAnswer(lp::IDOK);
  EXPECT_FALSE(window.QueryEndSession());
  EXPECT_TRUE(window.QueryEndSession());
  ASSERT_EQ(sink_.shown().size(), 2u);
  EXPECT_EQ(sink_.shown()[0].text, lp::resString(kIdsConverting));
  EXPECT_EQ(g_ModalCount.load(), 0);
}

// "Device profiles on the web" opens the page; without a browser it says so, naming the page.
TEST_F(MainWindowTest, DeviceProfilesWithoutABrowserSaySo) {
  lp::test::RecordingDesktopOpener opener;
  SetWebUrlOpener(&opener);
  CPnConverterDlg window;
  window.EnsureInitialized();
  for (const bool browser : {true, false}) {
    opener.succeeds = browser;
    const size_t shown = sink_.shown().size();
    window.OpenProfilePage();
    EXPECT_EQ(opener.urls.back(), "https://support.orvane.com/LP_Profile/");
    ASSERT_EQ(sink_.shown().size(), shown + (browser ? 0 : 1));
    if (!browser) {
      EXPECT_EQ(sink_.shown().back().text,
                lp::resString(kIdsNoWebBrowser).arg(QStringLiteral("https://support.orvane.com/LP_Profile/")));
    }
  }
  EXPECT_EQ(g_ModalCount.load(), 0);
  SetWebUrlOpener(nullptr);
}

TEST_F(MainWindowTest, EnterAndEscDoNotClose) {
  CPnConverterDlg window;
  window.EnsureInitialized();
  window.show();
  g_MainDialogRunning = true;
  // A default button of the window would take an Enter no control used.
  auto* button = new QPushButton(QStringLiteral("default"), &window);
  button->setDefault(true);
  bool pressed = false;
  QObject::connect(button, &QPushButton::clicked, [&pressed] { pressed = true; });
  auto* edit = new QLineEdit(&window);
  edit->setFocus();
  keyClick(&window, Qt::Key_Return);
  keyClick(&window, Qt::Key_Escape);
  keyClick(edit, Qt::Key_Return);
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.IsClosing());
  EXPECT_FALSE(pressed);
  EXPECT_TRUE(window.TakeUserActivity());
  EXPECT_FALSE(window.TakeUserActivity());
}

TEST_F(MainWindowTest, FirstRunStartsOneWizardThenThePoll) {
  SetFirstRun(0);
  int runs = 0;
  std::function<void(bool)> finish;
  lp::mainWindowParts().makeFirstRunWizard = [&runs, &finish] {
    return std::make_unique<CountingWizard>(runs, finish);
  };
  CPnConverterDlg window;
  window.EnsureInitialized();
  window.show();
  EXPECT_FALSE(window.IsDrivePolling());
  QCoreApplication::processEvents();
  window.hide();
  window.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(runs, 1);
  // The window goes on while the wizard is open; its end starts the poll.
  EXPECT_FALSE(window.IsDrivePolling());
  ASSERT_TRUE(finish);
  finish(true);
  EXPECT_TRUE(window.IsDrivePolling());
  EXPECT_TRUE(called("RefreshSettingTexts"));
  uint32_t firstRun = 0;
  GetFirstRun(&firstRun);
  EXPECT_EQ(firstRun, 1u);
}

// Ending the program while the wizard is open with its settings written counts as finishing
// it: the next start shows no wizard, and the closing window starts no poll.
TEST_F(MainWindowTest, EndingWithTheWizardOpenAfterItsSettingsFinishesTheFirstRun) {
  for (const bool applied : {false, true}) {
    SCOPED_TRACE(applied);
    SetFirstRun(0);
    int runs = 0;
    std::function<void(bool)> finish;
    CountingWizard* wizard = nullptr;
    lp::mainWindowParts().makeFirstRunWizard = [&] {
      auto made = std::make_unique<CountingWizard>(runs, finish);
      wizard = made.get();
      return made;
    };
    CPnConverterDlg window;
    window.EnsureInitialized();
    window.show();
    QCoreApplication::processEvents();
    ASSERT_NE(wizard, nullptr);
    wizard->applied = applied;
    window.close();
    ASSERT_TRUE(window.IsClosing());
    uint32_t firstRun = 2;
    GetFirstRun(&firstRun);
    EXPECT_EQ(firstRun, applied ? 1u : 0u);
    EXPECT_FALSE(window.IsDrivePolling());
    EXPECT_FALSE(called("RefreshSettingTexts"));
  }
}

// Another process holds a transaction on the per-user store from before the start: the window
// appears with the defaults, the holder is named, and the close, once the store is free again,
// leaves the placement stored before as it was (the run could not read it).
TEST_F(MainWindowTest, AStoreHeldByAnotherProcessShowsTheWindowAndKeepsItsPlacement) {
  lp::reg::testing::setBusyTimeout(std::chrono::milliseconds(200));
  const QRect stored(120, 80, 1100, 650);
  lp::test::FakeScreens screens({0, 0, 1920, 1080}, 40);
  lp::SetScreenInfo(&screens);
  lp::WindowPlacement(screens).OnDestroy(false, lp::kShowNormal, stored);
  auto holder = lp::test::holdStoreTransaction(lp::paths::userStoreFile(), "BEGIN EXCLUSIVE");
  ASSERT_TRUE(holder->holding());
  const std::string holderPid = std::to_string(holder->pid());
  testing::internal::CaptureStderr();
  bool shown = false;
  {
    CPnConverterDlg window;
    window.EnsureInitialized();
    QTimer::singleShot(0, &window, [&] {
      shown = window.isVisible();
      holder.reset();
      window.close();
    });
    window.DoModal();
  }
  const std::string said = testing::internal::GetCapturedStderr();
  lp::reg::testing::setBusyTimeout(std::chrono::milliseconds(0));
  EXPECT_TRUE(shown);
  EXPECT_NE(said.find("stayed locked"), std::string::npos) << said;
  EXPECT_NE(said.find("process " + holderPid), std::string::npos) << said;
  EXPECT_EQ(lp::WindowPlacement(screens).RestoreWindowPlacement().normal, stored);
  lp::SetScreenInfo(nullptr);
}

// Mid-run another process holds the per-user store: a read waits once and a change is refused;
// the window says once that the settings could not be saved, naming the holder, and stderr says
// that the change was not saved.
TEST_F(MainWindowTest, AChangeAHeldStoreRefusedIsSaidOnceInTheWindow) {
  lp::reg::testing::setBusyTimeout(std::chrono::milliseconds(200));
  CPnConverterDlg window;
  window.EnsureInitialized();
  auto holder = lp::test::holdStoreTransaction(lp::paths::userStoreFile(), "BEGIN EXCLUSIVE");
  ASSERT_TRUE(holder->holding());
  testing::internal::CaptureStderr();
  for (int change = 0; change < 2; ++change) {
    uint32_t value = 0;
    lp::reg::Key::open(lp::reg::Hive::CurrentUser, "SOFTWARE\\Test").readDword("v", value);
    EXPECT_EQ(lp::reg::Key::create(lp::reg::Hive::CurrentUser, "SOFTWARE\\Test").writeDword("v", 1u),
              lp::reg::Status::Failed);
  }
  QCoreApplication::processEvents();
  const std::string said = testing::internal::GetCapturedStderr();
  lp::reg::testing::setBusyTimeout(std::chrono::milliseconds(0));
  const std::string holderPid = std::to_string(holder->pid());
  holder.reset();
  EXPECT_NE(said.find("could not be saved"), std::string::npos) << said;
  const std::vector<lp::MessageRequest> shown = sink_.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].text.contains(QStringLiteral("could not be saved"))) << shown[0].text.toStdString();
  EXPECT_TRUE(shown[0].text.contains(QString::fromStdString("process " + holderPid))) << shown[0].text.toStdString();
}

// A page's own popup gets the window's update rules before it shows.
TEST_F(MainWindowTest, PagePopupsFollowTheUpdateRules) {
  CPnConverterDlg window;
  window.EnsureInitialized();
  g_video->state = {"HasSources"};
  std::vector<lp::MenuEntry> shown;
  CItem::SetPopupMenuHandler([&shown](const CItem&, int, const std::vector<lp::MenuEntry>& entries, QPoint) {
    shown = entries;
    return 0;
  });
  g_video->ShowPopupMenu(217, 1, QPoint(-1, -1));  // the Edit menu
  CItem::SetPopupMenuHandler(nullptr);
  ASSERT_FALSE(shown.empty());
  for (const lp::MenuEntry& e : shown) {
    if (e.id == 40089) {
      EXPECT_TRUE(e.enabled);  // select all: there are sources
    }
    if (e.id == 40035) {
      EXPECT_FALSE(e.enabled);  // remove: nothing selected
    }
  }
}

TEST_F(MainWindowTest, AStageThatCannotBeBuiltNamesItsFile) {
  lp::test::TempFolder empty;
  qputenv("LP_PROGRAM_DATA", QByteArray::fromStdString(empty.path().string()));
  CPnConverterDlg window;
  window.EnsureInitialized();
  ASSERT_EQ(sink_.shown().size(), 1u);
  EXPECT_TRUE(sink_.shown()[0].text.contains(QStringLiteral("App.xml")));
}

TEST_F(MainWindowTest, ExitClosesTheTopmostDialogFirst) {
  CPnConverterDlg window;
  window.EnsureInitialized();
  window.show();
  QDialog dialog(&window);
  dialog.setModal(true);
  dialog.show();
  window.OnMenuCommand(40029);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_FALSE(window.IsClosing());
  window.OnMenuCommand(40029);
  EXPECT_TRUE(window.IsClosing());
}

// The items of the shown page and around it that stick out of their parent or cannot show their
// whole text, measured with the font at the screen's scale.
std::set<std::string> cutItems(const QWidget& stage) {
  // Button texts keep clear of the skin's button border.
  constexpr int kButtonBorder = 6;
  std::set<std::string> cut;
  for (CPnItem* item : stage.findChildren<CPnItem*>()) {
    const QWidget* parent = item->parentWidget();
    if (!parent->isVisible()) continue;  // a hidden page's items follow its size when it shows
    const std::string name = (parent->objectName() + QLatin1Char('/') + item->objectName()).toStdString();
    if (!parent->rect().contains(item->geometry())) cut.insert(name + " outside its parent");
    QString text;
    ItemTextStyle style;
    int pad = 0;
    if (auto* button = dynamic_cast<CPnItemButton*>(item)) {
      text = button->GetButtonTitle();
      style = button->GetTextStyle();
      pad = kButtonBorder;
    } else if (auto* box = dynamic_cast<CPnItemTextBox*>(item)) {
      text = box->GetText();
      style = box->GetTextStyle();
    }
    if (text.isEmpty()) continue;
    const qreal ratio = item->devicePixelRatioF();
    QFont font = itemTextFont(item->font(), style);
    font.setPixelSize(qRound(style.pixelSize * ratio));
    pad = std::max(pad, style.margin);
    const QRectF room(0, 0, (item->width() - 2 * pad) * ratio, item->height() * ratio);
    const int flags = static_cast<int>(style.align) | (style.wrap ? Qt::TextWordWrap : 0);
    const QRectF needed = QFontMetricsF(font).boundingRect(room, flags, text);
    if (!room.contains(needed)) cut.insert(name + " cuts \"" + text.toStdString() + "\"");
  }
  return cut;
}

// Every text whole and every item inside its parent on both pages, with and without a device,
// at the window's present size.
void expectBothPagesWhole(CPnConverterDlg& window) {
  CPnItemContentsPanel* contents = window.Pages().contents;
  ASSERT_NE(contents, nullptr);
  // What the pages show once a device is chosen, with a 1 TB drive's figures.
  const QString figure = QStringLiteral("953869.73 MB");
  const std::map<QString, QString> deviceTexts = {
      {QStringLiteral("NeedTitle"), lp::resString(14038)}, {QStringLiteral("Full"), figure},
      {QStringLiteral("Free"), figure}, {QStringLiteral("NeedR"), figure}, {QStringLiteral("NeedB"), figure},
      {QStringLiteral("Need"), figure}, {QStringLiteral("Capability"), lp::resString(374)}};
  for (CPnItemTextBox* box : window.GetStage()->GetItemsWnd()->findChildren<CPnItemTextBox*>()) {
    const auto text = deviceTexts.find(box->objectName());
    if (text != deviceTexts.end()) box->SetText(text->second);
  }
  // The select buttons' longer title, once everything is selected.
  for (CPnItemButton* button : window.GetStage()->GetItemsWnd()->findChildren<CPnItemButton*>()) {
    if (button->objectName().startsWith(QStringLiteral("AllSelectButton"))) button->SetButtonTitle(lp::resString(379));
  }
  for (const bool still : {true, false}) {
    for (const bool device : {false, true}) {
      SCOPED_TRACE(std::string(still ? "photo page" : "video page") + (device ? " with a device" : " without a device"));
      if (still) {
        contents->ShowStillPage();
      } else {
        contents->ShowMoviePage();
      }
      CPnItem* page = still ? static_cast<CPnItem*>(g_photo) : static_cast<CPnItem*>(g_video);
      // A page shows its device side once a device is chosen, and covers it without one.
      page->SearchChild<CPnItem>(QStringLiteral("TargetArea"), QStringLiteral("CPnItem"))->SetVisible(device);
      page->SearchChild<CPnItem>(QStringLiteral("DisableTargetArea"), QStringLiteral("CPnItem"))->SetVisible(!device);
      QCoreApplication::processEvents();
      EXPECT_EQ(cutItems(*window.GetStage()->GetItemsWnd()), std::set<std::string>{});
    }
  }
}

// At the window's minimum size both pages show every text whole and every item inside its
// parent, with and without a device: the minimum itself, and the smaller client an 800 x 600
// screen with a panel leaves beside the decoration (the placement lowers the minimum to it).
// Run at the screen scales users have (the test list runs it again at twice the scale).
TEST_F(MainWindowTest, BothPagesShowTheirTextsWholeAtTheMinimumSize) {
  {
    SCOPED_TRACE("the minimum");
    CPnConverterDlg window;
    window.EnsureInitialized();
    window.show();
    window.resize(kMainWindowMinimumSize);
    QCoreApplication::processEvents();
    ASSERT_EQ(window.size(), kMainWindowMinimumSize);
    SCOPED_TRACE("device pixel ratio " + std::to_string(window.devicePixelRatioF()));
    expectBothPagesWhole(window);
  }
  // Openbox's decoration, and wider ones down to the 784 pixels App.xml holds its items whole in.
  for (const QMargins& decoration : {QMargins(1, 20, 1, 5), QMargins(4, 30, 4, 4), QMargins(8, 30, 8, 8)}) {
    SCOPED_TRACE("an 800 x 600 screen, decoration " + std::to_string(decoration.left()) + "," +
                 std::to_string(decoration.top()));
    lp::test::FakeScreens screens({0, 0, 800, 600}, 40);
    lp::SetScreenInfo(&screens);
    lp::test::ToldDecoration told(decoration);
    lp::WindowPlacement(screens).OnDestroy(false, lp::kShowNormal, screens.primaryAvailableGeometry());
    {
      CPnConverterDlg window;
      window.EnsureInitialized();
      const QSize placed = window.size();
      ASSERT_EQ(placed, QSize(800, 560).shrunkBy(decoration));
      window.show();
      // The test platform's own screen may be smaller (at twice the scale): the placed size again.
      window.resize(placed);
      QCoreApplication::processEvents();
      ASSERT_EQ(window.size(), placed);
      expectBothPagesWhole(window);
    }
    lp::SetScreenInfo(nullptr);
  }
  // Twice the scale on a 1366 x 768 screen leaves a 683 x 384 work area, below the layout's
  // minimum: the items keep the smallest size they stay whole at, and the window scrolls them.
  {
    SCOPED_TRACE("a 683 x 384 work area");
    lp::test::FakeScreens screens({0, 0, 683, 384}, 0);
    lp::SetScreenInfo(&screens);
    lp::WindowPlacement(screens).OnDestroy(false, lp::kShowNormal, screens.primaryAvailableGeometry());
    {
      CPnConverterDlg window;
      window.EnsureInitialized();
      window.show();
      window.resize(683, 384);
      QCoreApplication::processEvents();
      auto* scroll = window.findChild<QScrollArea*>();
      ASSERT_NE(scroll, nullptr);
      EXPECT_EQ(scroll->widget(), window.GetStage()->GetItemsWnd());
      EXPECT_EQ(window.GetStage()->GetItemsWnd()->size(), QSize(784, 522));
      expectBothPagesWhole(window);
    }
    lp::SetScreenInfo(nullptr);
  }
}

}  // namespace
