// LpMceTray's window over the real queue and real conversions of ASF recordings.
#include "mce_tray/mce_tray_wnd.h"
#include "mce_tray/tray_log.h"

#include "clip_fixture.h"
#include "clipkit/testing.h"
#include "fileprops/FileInfo.h"
#include "fileprops/movie_settings_file.h"
#include "mce_sink/conv_task_queue.h"
#include "mce_sink/status_sink.h"
#include "media_center/media_center.h"
#include "platform/files.h"
#include "platform/global_names.h"
#include "platform/registry.h"
#include "platform/shared_names.h"
#include "platform/stoppable_wait.h"
#include "platform/ui_call.h"
#include "recorded_output/recorded_output.h"
#include "settings/settings_store.h"
#include "syscall_trace.h"
#include "test_support.h"
#include "../coloured_clips.h"
#include "../tv_output_lines.h"

#include <gtest/gtest.h>

#include <set>

#include <QCoreApplication>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <thread>

// The process's stop request, which the program raises once its event loop is over.
extern "C" std::atomic<bool> lp_process_stop_request;

namespace fs = std::filesystem;
using namespace lp::mcetray;

namespace {

struct FakeTray : lp::TrayIcon {
  void setIcon(int iconId, int tipId) override {
    shown = true;
    icon = iconId;
    tip = tipId;
  }
  void remove() override { shown = false; }
  void setCommandEnabled(int commandId, bool on) override { enabled[commandId] = on; }
  bool shown = false;
  int icon = 0;
  int tip = 0;
  std::map<int, bool> enabled;
};

class MceTrayTest : public testing::Test {
 protected:
  void SetUp() override {
    fileprops::MovieSettings settings;
    settings.quality = 0;
    ASSERT_TRUE(fileprops::writeMovieSettingsFile(settings));
    auto utilities = lp::reg::Key::create(lp::reg::Hive::LocalMachine, fileprops::kUtilitiesKeyPath);
    utilities.writeString("SAVE_FOLDER", save.path().string());
    utilities.writeDword("DIVIDE_ENABLE", 0);
    lp::reg::Key::create(lp::reg::Hive::LocalMachine, kMediaCenterRecordingKey)
        .writeString("RecordPath", recordings.string());
    fs::create_directories(recordings);
  }

  // A finished Media Center recording (an ASF file), queued as the watch queues it.
  std::string recording(const std::string& name, int durationMs, bool slow = false) {
    cliptest::ClipSpec spec;
    spec.container = "asf";
    spec.videoCodec = "mpeg4";
    spec.sampleRate = 0;
    spec.durationMs = durationMs;
    if (slow) {
      spec.width = 640;
      spec.height = 480;
    }
    const std::string path = (recordings / name).string();
    EXPECT_TRUE(cliptest::makeClip(path, spec));
    return path;
  }

  std::unique_ptr<MceTrayWnd> window(int exitHandoverWaitMs = kExitHandoverWaitMs) {
    MceTrayHooks hooks;
    hooks.takeQueued = takeQueued ? takeQueued : [] { return lp::mce::TakeQueuedTask(); };
    hooks.runSelfElevated = [this](const std::string& parameters) {
      elevated.push_back(parameters);
      if (elevationPrompt) return elevationPrompt->get_future().get();
      return elevationGranted;
    };
    hooks.makeStartupLink = [this](bool create) {
      links.push_back(create);
      return true;
    };
    hooks.isAdmin = [this] { return admin; };
    hooks.startMainProgram = [this] { ++started; };
    hooks.close = [this] { ++closes; };
    hooks.log = [this](const std::string& message, const std::string& detail) {
      logged.push_back(message + " : " + detail);
    };
    auto wnd = std::make_unique<MceTrayWnd>(tray, hooks, 20, exitHandoverWaitMs);
    wnd->Create();
    return wnd;
  }

  static bool waitFor(const std::function<bool()>& done, int milliseconds = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }

  static std::vector<std::string> tvOutputLines() { return tvtest::tvOutputLines(); }
  std::string exitDuringHandOverWait(const std::string& show, bool queueLockHeld);

  lp::test::ScopedRoot root;
  lp::test::TempFolder save;
  fs::path recordings = root.path() / "Recorded TV";
  FakeTray tray;
  std::vector<std::string> elevated;
  std::vector<bool> links;
  std::vector<std::string> logged;  // the tray log's lines
  bool elevationGranted = true;
  // When set, the administrator prompt stays open until the test answers it.
  std::optional<std::promise<bool>> elevationPrompt;
  bool admin = true;
  std::function<std::optional<std::string>()> takeQueued;  // none: the queue's own take
  int closes = 0;
  int started = 0;
};

TEST_F(MceTrayTest, ARecordingBecomesADeviceNamedOutputWithOneLine) {
  ASSERT_TRUE(lp::mce::QueueConvTask(recording("show.dvr-ms", 1500)));
  auto wnd = window();
  ASSERT_TRUE(waitFor([&] { return !tvOutputLines().empty() && !wnd->converting(); }));
  const auto lines = tvOutputLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(fs::path(lines[0]).filename().string().substr(0, 3), "MAS");
  std::vector<uint8_t> cover;
  int width = 0, height = 0, size = 0;
  EXPECT_EQ(Movie::GetThumbnail(lines[0].c_str(), width, height, 0, cover, size), 0);
  EXPECT_TRUE(waitFor([] { return !lp::mce::InProgressTask(); }));  // cleared by the queue's worker
  EXPECT_FALSE(lp::NamedMutex::exists(lp::kRecConvertingName));
  EXPECT_EQ(tray.icon, kTrayIcons[0]);
}

// From the end of a recording's conversion into the shared save folder until its line is
// handed over, the tray reaches the output only through the folder its conversion wrote in: a
// member may exchange a folder above the save folder at any moment.
TEST_F(MceTrayTest, AHandOverNamesNoSharedPathBetweenTheConversionsEndAndTheLine) {
  const fs::path shared = lp::shared::pathOf("Lumaport/ConvertedVideos");
  ASSERT_TRUE(lp::shared::prepareFolder(shared));
  lp::reg::Key::create(lp::reg::Hive::LocalMachine, fileprops::kUtilitiesKeyPath)
      .writeString("SAVE_FOLDER", shared.string());
  ASSERT_TRUE(lp::mce::QueueConvTask(recording("traced.dvr-ms", 1500)));
  lp::test::SyscallTrace trace;
  if (!trace.refusal().empty()) GTEST_SKIP() << trace.refusal();
  auto wnd = window();
  ASSERT_TRUE(waitFor([&] { return !tvOutputLines().empty() && !wnd->converting(); }));
  const auto calls = lp::test::callsNamingBetween(trace.stop(), lp::test::kOutputCommitted, "\"TVOutPut.ini\"",
                                                  lp::test::sharedOutputFolders());
  ASSERT_TRUE(calls.has_value()) << "no conversion ended in the trace";
  EXPECT_TRUE(calls->empty()) << testing::PrintToString(*calls);
  const auto lines = tvOutputLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(fs::path(lines[0]).parent_path(), shared);
}

// The recording folder is one other accounts can write: a member who exchanges a queued
// recording for a link to the user's private video once the tray has accepted it, before it is
// opened, gets no conversion of that video into the shared save folder. The colour tells whose
// pictures an output holds: the recording is solid blue, the private video solid red.
TEST_F(MceTrayTest, ARecordingExchangedForALinkAfterItsCheckIsNotConverted) {
  const fs::path race = recordings / "race.dvr-ms";
  std::atomic<int> exchanged{0};
  bool made = false;
  const clipkit::testing::Limits limits = tvtest::exchangeBeforeOpen(race, root.path() / "private", exchanged, made);
  ASSERT_TRUE(made);
  clipkit::testing::setLimits(limits);
  ASSERT_TRUE(lp::mce::QueueConvTask(race.string()));
  auto wnd = window();
  const bool ended = waitFor([&] {
    return !wnd->converting() && !lp::mce::InProgressTask() &&
           (!tvOutputLines().empty() ||
            std::find(logged.begin(), logged.end(), "Queued path refused : " + race.string()) != logged.end());
  });
  clipkit::testing::setLimits({});
  ASSERT_TRUE(ended);
  EXPECT_EQ(exchanged.load(), 1);
  for (const auto& e : fs::directory_iterator(save.path()))
    EXPECT_FALSE(tvtest::showsRed(e.path())) << e.path() << " holds the private video's pictures";
  for (const std::string& line : tvOutputLines()) EXPECT_FALSE(tvtest::showsRed(line)) << line;
}

TEST_F(MceTrayTest, ABrokenRecordingIsDroppedAndTheNextConverted) {
  lp::test::writeTextFile(recordings / "broken.dvr-ms", "not a recording");
  ASSERT_TRUE(lp::mce::QueueConvTask((recordings / "broken.dvr-ms").string()));
  ASSERT_TRUE(lp::mce::QueueConvTask(recording("next.dvr-ms", 1000)));
  auto wnd = window();
  ASSERT_TRUE(waitFor([&] { return tvOutputLines().size() == 1 && !wnd->converting(); }));
  EXPECT_TRUE(waitFor([] { return !lp::mce::InProgressTask(); }));
}

struct EndCase {
  const char* description;
  int command;  // 0: the uninstall message
  bool granted;
  size_t lines;
  int closes;
  bool stillConverting;
  std::vector<bool> links;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.description; }

class MidConversion : public MceTrayTest, public testing::WithParamInterface<EndCase> {};

TEST_P(MidConversion, EndsAsAsked) {
  const EndCase& c = GetParam();
  elevationGranted = c.granted;
  ASSERT_TRUE(lp::mce::QueueConvTask(recording("long.dvr-ms", 60000, true)));
  auto wnd = window();
  ASSERT_TRUE(waitFor([&] { return wnd->converting(); }));
  // Well into the conversion: pictures are written (a slow build can take seconds to get there).
  ASSERT_TRUE(waitFor([&] {
    for (const auto& entry : fs::directory_iterator(save.path()))
      if (entry.is_regular_file() && entry.file_size() > 64 * 1024) return true;
    return false;
  }));
  if (c.command) {
    wnd->OnCommand(c.command);
  } else {
    wnd->OnUninstallMessage();
  }
  // The hand-over runs on the worker.
  EXPECT_TRUE(waitFor([&] { return tvOutputLines().size() >= c.lines; }));
  waitFor([] { return false; }, 300);  // any late notice arrives and is dropped
  EXPECT_EQ(wnd->converting(), c.stillConverting);
  EXPECT_EQ(tvOutputLines().size(), c.lines);
  EXPECT_EQ(closes, c.closes);
  EXPECT_EQ(links, c.links);
  if (!c.stillConverting) {
    EXPECT_TRUE(waitFor([] { return !lp::mce::InProgressTask(); }));
    EXPECT_FALSE(lp::NamedMutex::exists(lp::kRecConvertingName));  // released before the clear
    // Only what was handed over stays in the save folder.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(save.path())) files += entry.is_regular_file();
    EXPECT_EQ(files, c.lines);
  }
  if (c.command == kCmdExit && c.granted) {
    uint32_t check = 1;
    GetMovieRecordCheck(&check, 0);
    EXPECT_EQ(check, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MidConversion,
    testing::Values(EndCase{"stop", kCmdStopConversion, true, 0, 0, false, {}},
                    EndCase{"exit, elevation refused", kCmdExit, false, 0, 0, true, {}},
                    EndCase{"exit, elevation granted", kCmdExit, true, 0, 1, false, {}},
                    EndCase{"uninstall", 0, true, 1, 1, false, {false}}));

// The save folder is every member's: a file someone renamed over the output's name while it was
// being converted is left alone when the conversion is stopped; the conversion's data goes.
TEST_F(MceTrayTest, AStopLeavesAFileRenamedOverTheOutput) {
  ASSERT_TRUE(lp::mce::QueueConvTask(recording("long.dvr-ms", 60000, true)));
  auto wnd = window();
  ASSERT_TRUE(waitFor([&] { return wnd->converting(); }));
  fs::path output;
  ASSERT_TRUE(waitFor([&] {
    for (const auto& entry : fs::directory_iterator(save.path()))
      if (entry.path().extension() == ".MP4") output = entry.path();
    return !output.empty();
  }));
  lp::test::writeTextFile(save.path() / "theirs", "their video");
  fs::rename(save.path() / "theirs", output);
  wnd->OnCommand(kCmdStopConversion);
  EXPECT_FALSE(wnd->converting());
  EXPECT_TRUE(waitFor([] { return !lp::mce::InProgressTask(); }));
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(save.path())) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<fs::path>{output});
  std::string kept;
  EXPECT_TRUE(lp::files::readAll(output, kept));
  EXPECT_EQ(kept, "their video");
}

// While the administrator prompt of an exit is open the tray goes on: the request returns at
// once, a second one asks nothing more, and the window closes only once the prompt is granted.
TEST_F(MceTrayTest, ExitWaitsForTheAdministratorOffTheUiThread) {
  for (const bool granted : {false, true}) {
    elevationPrompt.emplace();
    elevated.clear();
    auto wnd = window();
    wnd->OnCommand(kCmdExit);
    ASSERT_TRUE(waitFor([&] { return !elevated.empty(); }));
    wnd->OnCommand(kCmdExit);
    const std::string show = recording(granted ? "b.dvr-ms" : "a.dvr-ms", 300);
    ASSERT_TRUE(lp::mce::QueueConvTask(show));
    EXPECT_TRUE(waitFor([&] { return tvOutputLines().size() == (granted ? 2u : 1u); }))
        << "recordings are converted while the prompt is open";
    EXPECT_EQ(closes, 0);
    elevationPrompt->set_value(granted);
    waitFor([] { return false; }, 200);
    EXPECT_EQ(elevated, std::vector<std::string>{"/deletelink"});
    EXPECT_EQ(closes, granted ? 1 : 0);
    EXPECT_EQ(wnd->closed(), granted);
  }
}

using lp::test::StderrToFile;

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Another process owns the named mutex until holder is reset.
void holdElsewhere(std::optional<lp::test::HoldingChild>& holder, const char* name) {
  holder.emplace([name] {
    static std::unique_ptr<lp::NamedMutex> lock = lp::NamedMutex::create(name, false);
    return lock && lock->wait() == lp::WaitResult::Acquired;
  });
}

// Any account may hold the queue's lock for as long as it likes: meanwhile the tray shows its
// icon, answers its commands and says once who holds the lock; the queued recording is taken
// once the lock is released.
TEST_F(MceTrayTest, AnswersItsCommandsWhileTheQueueLockIsHeldElsewhere) {
  ASSERT_TRUE(lp::mce::QueueConvTask(recording("show.dvr-ms", 500)));
  std::optional<lp::test::HoldingChild> holder;
  holdElsewhere(holder, lp::kMceTaskLockName);
  ASSERT_TRUE(holder->holding());
  StderrToFile said(root.path() / "stderr.txt");
  auto wnd = window();  // returns while the lock is held
  EXPECT_TRUE(tray.shown);
  lp::postCall(wnd.get(), [&] { wnd->OnCommand(kCmdOpenMainProgram); });  // as the menu sends it
  EXPECT_TRUE(waitFor([&] { return started == 1; }));
  const std::string notice = "waiting for the conversion queue's lock, held by process " +
                             std::to_string(holder->pid()) + " (";
  EXPECT_TRUE(waitFor([&] { return said.text().find(notice) != std::string::npos; })) << said.text();
  EXPECT_FALSE(wnd->converting());
  holder.reset();
  ASSERT_TRUE(waitFor([&] { return tvOutputLines().size() == 1 && !wnd->converting(); }));
  EXPECT_TRUE(waitFor([] { return !lp::mce::InProgressTask(); }));
  EXPECT_EQ(countOf(said.text(), notice), 1u);
}

// A step that works long under the queue's lock (a long queue to read) waits for nobody: the tray
// names no holder and makes none up, not even another process that has the lock's name open.
TEST_F(MceTrayTest, ALongStepUnderTheQueueLockNamesNoHolder) {
  lp::test::HoldingChild named([] {
    static std::unique_ptr<lp::NamedMutex> opened = lp::NamedMutex::create(lp::kMceTaskLockName, false);
    return opened != nullptr;
  });
  ASSERT_TRUE(named.holding());
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> working{false};
  takeQueued = [&working, released] {
    const std::unique_ptr<lp::NamedMutex> lock = lp::NamedMutex::create(lp::kMceTaskLockName, false);
    const bool held = lock && lock->wait() == lp::WaitResult::Acquired;
    working = held;
    released.wait();
    if (held) lock->release();
    return std::optional<std::string>();
  };
  StderrToFile said(root.path() / "stderr.txt");
  auto wnd = window();
  ASSERT_TRUE(waitFor([&] { return working.load(); }));
  const auto since = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor([&] { return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(kQueueWaitNoticeMs); }));
  wnd->PollQueuedRecording();  // a poll that sees the step running long
  release.set_value();
  wnd.reset();
  EXPECT_EQ(said.text().find("waiting for"), std::string::npos) << said.text();
}

// TVOutPut.ini's lock too may be held by any account: the converted recording waits for it on
// the worker while the tray answers, and is handed over once it is released, also when that
// happens while the window ends. The converting mutex and the queue's entry stay until then.
TEST_F(MceTrayTest, HandsOverWhenTheOutputLockIsReleasedAnsweringMeanwhile) {
  for (const bool atExit : {false, true}) {
    const std::string show = recording(atExit ? "b.dvr-ms" : "a.dvr-ms", 500);
    ASSERT_TRUE(lp::mce::QueueConvTask(show));
    const size_t before = tvOutputLines().size();
    std::optional<lp::test::HoldingChild> holder;
    holdElsewhere(holder, lp::kRecordedFileLockName);
    ASSERT_TRUE(holder->holding());
    StderrToFile said(root.path() / "stderr.txt");
    auto wnd = window();
    const std::string notice = "waiting for the lock of TVOutPut.ini, held by process " +
                               std::to_string(holder->pid()) + " (";
    ASSERT_TRUE(waitFor([&] { return said.text().find(notice) != std::string::npos; })) << said.text();
    EXPECT_FALSE(wnd->converting());
    const int startedBefore = started;
    lp::postCall(wnd.get(), [&] { wnd->OnCommand(kCmdOpenMainProgram); });  // as the menu sends it
    EXPECT_TRUE(waitFor([&] { return started == startedBefore + 1; }));
    EXPECT_EQ(tvOutputLines().size(), before);
    EXPECT_EQ(lp::mce::InProgressTask(), std::optional<std::string>(show));
    EXPECT_TRUE(lp::NamedMutex::exists(lp::kRecConvertingName));
    if (atExit) {
      // Released while the window ends, which waits for the hand-over meanwhile.
      std::atomic<bool> ending{false};
      std::thread release([&] {
        lp::test::waitUntil([&] { return ending.load(); });
        holder.reset();
      });
      ending = true;
      wnd.reset();
      release.join();
    } else {
      holder.reset();
    }
    ASSERT_TRUE(waitFor([&] { return tvOutputLines().size() == before + 1; }));
    EXPECT_TRUE(waitFor([] { return !lp::mce::InProgressTask(); }));
    EXPECT_FALSE(lp::NamedMutex::exists(lp::kRecConvertingName));
    EXPECT_EQ(countOf(said.text(), notice), 1u);
  }
}

// Ended while TVOutPut.ini's lock keeps a converted recording from being handed over: the output
// is named, its queue entry is cleared all the same, and the next start converts only what was
// queued since.
// Converts show, then ends the window as the program does (stop request first) while another
// process holds TVOutPut.ini's lock and, when queueLockHeld, this one the queue's: what the
// window said on stderr.
std::string MceTrayTest::exitDuringHandOverWait(const std::string& show, bool queueLockHeld) {
  std::optional<lp::test::HoldingChild> holder;
  holdElsewhere(holder, lp::kRecordedFileLockName);
  EXPECT_TRUE(holder->holding());
  StderrToFile said(root.path() / "stderr.txt");
  EXPECT_TRUE(lp::mce::QueueConvTask(show));
  auto wnd = window(200);
  EXPECT_TRUE(waitFor([&] {
    return said.text().find("waiting for the lock of TVOutPut.ini") != std::string::npos;
  }));
  const std::unique_ptr<lp::NamedMutex> queueLock =
      lp::NamedMutex::create(lp::kMceTaskLockName, false);
  if (queueLockHeld) {
    EXPECT_EQ(queueLock->wait(), lp::WaitResult::Acquired);
  }
  lp::requestProcessStop();
  wnd.reset();
  lp_process_stop_request = false;
  if (queueLockHeld) queueLock->release();
  return said.text();
}

TEST_F(MceTrayTest, AnExitDuringAHandOverWaitLeavesNothingToConvertAgain) {
  const std::string said = exitDuringHandOverWait(recording("show.dvr-ms", 500), false);
  std::vector<fs::path> outputs{fs::directory_iterator(save.path()), fs::directory_iterator()};
  ASSERT_EQ(outputs.size(), 1u);
  const std::string unlisted = outputs[0].string();
  EXPECT_NE(said.find(unlisted + " was converted but could not be added to"), std::string::npos)
      << said;
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "Converted, not handed over : " + unlisted), 1);
  EXPECT_EQ(lp::mce::InProgressTask(), std::nullopt);

  logged.clear();
  const std::string next = recording("next.dvr-ms", 500);
  auto wnd = window();
  ASSERT_TRUE(lp::mce::QueueConvTask(next));
  // A recording put back at the start would be converted before the one queued after it.
  const auto queueEmpty = [] {
    std::string bytes;
    lp::files::readAll(lp::mce::GetConvTaskPath(), bytes);
    return !lp::mce::ConvTaskReader(bytes).next();
  };
  ASSERT_TRUE(waitFor([&] {
    return !tvOutputLines().empty() && !wnd->converting() && queueEmpty() &&
           !lp::mce::InProgressTask();
  }));
  const std::vector<std::string> lines = tvOutputLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0], unlisted);
  outputs.assign(fs::directory_iterator(save.path()), fs::directory_iterator());
  EXPECT_EQ(outputs.size(), 2u);
  for (const std::string& line : logged) EXPECT_EQ(line.find("Recording left"), std::string::npos);
}

// A clear the queue's lock still keeps from running after its bounded try is said: the
// recording is converted again at the next start.
TEST_F(MceTrayTest, AnEntryTheQueueLockKeepsAtExitIsSaid) {
  const std::string show = recording("show.dvr-ms", 500);
  const std::string said = exitDuringHandOverWait(show, true);
  EXPECT_NE(said.find(show + " stays in the conversion queue's in-progress file"), std::string::npos)
      << said;
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "Left in progress : " + show), 1);
  EXPECT_EQ(lp::mce::InProgressTask(), show);
}

// The queue's folder refused when a conversion's entry is to be cleared (a member put a link in
// its place for a moment): the clear is tried again at the next poll once the folder is back;
// still refused at the exit, the entry left in progress is said with that cause.
TEST_F(MceTrayTest, AClearTheQueuesFolderRefusedIsTriedAgain) {
  const fs::path queueFolder = fs::path(lp::mce::GetInProgressTaskPath()).parent_path();
  const fs::path aside = queueFolder.string() + ".aside";
  for (const bool restored : {true, false}) {
    SCOPED_TRACE(restored ? "folder back before the exit" : "folder refused at the exit");
    const std::string show = recording(restored ? "a.dvr-ms" : "b.dvr-ms", 500);
    ASSERT_TRUE(lp::mce::QueueConvTask(show));
    // Right after the take the folder becomes a link to itself moved aside.
    bool swapped = false;
    takeQueued = [&] {
      std::optional<std::string> taken = lp::mce::TakeQueuedTask();
      if (taken && !swapped) {
        fs::rename(queueFolder, aside);
        fs::create_directory_symlink(aside, queueFolder);
        swapped = true;
      }
      return taken;
    };
    // In one step: a moment without the folder would let a clear find nothing to clear.
    const auto swapBack = [&] {
      ASSERT_EQ(::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, queueFolder.c_str(), RENAME_EXCHANGE), 0);
      fs::remove(aside);
    };
    logged.clear();
    StderrToFile said(root.path() / "stderr.txt");
    auto wnd = window();
    ASSERT_TRUE(waitFor([&] {
      return std::any_of(logged.begin(), logged.end(), [&](const std::string& line) {
        return line.starts_with("Not cleared from the queue (") && line.ends_with(" : " + show);
      });
    }));
    if (restored) {
      swapBack();
      EXPECT_TRUE(waitFor([] { return !lp::mce::InProgressTask(); }));
      wnd.reset();
      EXPECT_EQ(said.text().find("stays in the conversion queue's in-progress file"), std::string::npos);
    } else {
      lp::requestProcessStop();
      wnd.reset();
      lp_process_stop_request = false;
      swapBack();
      const std::string text = said.text();
      EXPECT_NE(text.find(show + " stays in the conversion queue's in-progress file (the shared folder " +
                          queueFolder.string()),
                std::string::npos)
          << text;
      EXPECT_EQ(text.find("its lock was held"), std::string::npos) << text;
      EXPECT_EQ(lp::mce::InProgressTask(), show);
      ASSERT_TRUE(lp::mce::ClearInProgressTask());
    }
  }
}

TEST_F(MceTrayTest, ARecordingLeftByAKilledTrayIsConvertedOnceAfterRestartThenDropped) {
  const std::string show = recording("show.dvr-ms", 1000);
  ASSERT_TRUE(lp::mce::QueueConvTask(show));
  ASSERT_EQ(lp::mce::TakeQueuedTask(), show);  // taken, then the tray died
  EXPECT_EQ(lp::mce::RequeueLeftTask(), lp::mce::LeftTask::Requeued);
  EXPECT_EQ(lp::mce::TakeQueuedTask(), show);  // died again with it
  EXPECT_EQ(lp::mce::RequeueLeftTask(), lp::mce::LeftTask::Dropped);
  EXPECT_EQ(lp::mce::TakeQueuedTask(), std::nullopt);

  ASSERT_TRUE(lp::mce::QueueConvTask(show));
  ASSERT_EQ(lp::mce::TakeQueuedTask(), show);
  auto wnd = window();  // the restart puts it back and converts it
  ASSERT_TRUE(waitFor([&] { return tvOutputLines().size() == 1 && !wnd->converting(); }));
}

TEST_F(MceTrayTest, QueuedPathsAreCheckedBeforeConversion) {
  const std::string good = recording("good.DVR-MS", 500);
  lp::test::writeTextFile(root.path() / "elsewhere.dvr-ms", "x");
  fs::create_symlink(root.path() / "elsewhere.dvr-ms", recordings / "link.dvr-ms");
  fs::create_directories(recordings / "sub");
  lp::test::writeTextFile(recordings / "sub" / "deep.dvr-ms", "x");
  lp::test::writeTextFile(recordings / "other.mp4", "x");
  const std::pair<std::string, bool> cases[] = {
      {good, true},
      {"good.DVR-MS", false},                                  // relative
      {(recordings / "link.dvr-ms").string(), false},           // a link
      {(recordings / "sub" / "deep.dvr-ms").string(), false},   // not directly in the folder
      {(recordings / "sub" / ".." / "good.DVR-MS").string(), false},
      {(recordings / "other.mp4").string(), false},             // not a recording's name
      {(recordings / "missing.dvr-ms").string(), false},
      {(recordings / "a\nb.dvr-ms").string(), false},           // control character
      {(root.path() / "elsewhere.dvr-ms").string(), false}};   // outside the folder
  for (const auto& [path, accepted] : cases)
    EXPECT_EQ(lp::mce::IsQueuedRecordingAcceptable(path), accepted) << path;
}

TEST_F(MceTrayTest, MenuStatesFollowAdminAndConversion) {
  for (bool isAdmin : {false, true}) {
    admin = isAdmin;
    auto wnd = window();
    EXPECT_EQ(tray.enabled[kCmdExit], isAdmin);
    EXPECT_FALSE(tray.enabled[kCmdStopConversion]);
    ASSERT_TRUE(lp::mce::QueueConvTask(recording("m" + std::to_string(isAdmin) + ".dvr-ms", 60000, true)));
    ASSERT_TRUE(waitFor([&] { return wnd->converting(); }));
    EXPECT_EQ(tray.enabled[kCmdExit], isAdmin);
    EXPECT_EQ(tray.enabled[kCmdStopConversion], isAdmin);
    wnd->OnMceRecordStop();
    EXPECT_FALSE(tray.enabled[kCmdStopConversion]);
  }
}

TEST(TrayLog, WrittenOnlyWhenOutputLogAsksForIt) {
  for (uint32_t flags : {0u, 2u, 1u, 3u}) {
    lp::test::ScopedRoot root;
    lp::reg::Key::create(lp::reg::Hive::LocalMachine, "SOFTWARE\\Orvane Corporation\\Lumaport 3")
        .writeDword("OUTPUTLOG", flags);
    {
      TrayLog log;
      log.write("Called start_conversion", "/r/show.dvr-ms");
    }
    const fs::path folder = root.path() / "machine/videos/Lumaport/log";
    if (!(flags & 1)) {
      EXPECT_FALSE(fs::exists(folder)) << flags;
      continue;
    }
    // Shared and sticky: no member of the group removes or replaces another's log.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms(07777), fs::perms(03770));
    const std::vector<fs::path> files{fs::directory_iterator(folder), fs::directory_iterator()};
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename().string().substr(0, 10), "LpMceTray_");
    std::string text;
    lp::files::readAll(files[0], text);
    const std::string lines[] = {" : LpMceTray.exe started\r\n",
                                 " : Called start_conversion : /r/show.dvr-ms\r\n",
                                 " : LpMceTray.exe stopped\r\n"};
    size_t at = 0;
    for (const std::string& line : lines) {
      at = text.find(line, at);
      EXPECT_NE(at, std::string::npos) << line;
    }
  }
}

// A link (dangling or to another's file), a FIFO or a file planted under the log's name in the
// shared folder is never opened: the run logs under that name with a random suffix, into a file
// it made; nothing planted, and nothing outside the folder, is made or changed.
TEST(TrayLog, LogsUnderANewNameWhenItsNameIsTaken) {
  enum class Plant { DanglingLink, LinkToPrivateFile, Fifo, File };
  for (Plant plant : {Plant::DanglingLink, Plant::LinkToPrivateFile, Plant::Fifo, Plant::File}) {
    SCOPED_TRACE(static_cast<int>(plant));
    lp::test::ScopedRoot root;
    lp::reg::Key::create(lp::reg::Hive::LocalMachine, "SOFTWARE\\Orvane Corporation\\Lumaport 3")
        .writeDword("OUTPUTLOG", 1);
    const fs::path folder = root.path() / "machine/videos/Lumaport/log";
    const fs::path outside = root.path() / "victim";
    ASSERT_TRUE(lp::shared::prepareFolder(folder));
    fs::create_directories(outside);
    lp::test::writeTextFile(outside / "private.txt", "private");
    // The names of this second and the next few: the log takes the one of its start.
    std::set<fs::path> planted;
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now; t < now + 4; ++t) {
      std::tm local {};
      localtime_r(&t, &local);
      char name[64];
      std::strftime(name, sizeof name, "LpMceTray_%Y%m%d_%H%M%S.log", &local);
      const fs::path at = folder / name;
      if (plant == Plant::Fifo) ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0);
      else if (plant == Plant::File) lp::test::writeTextFile(at, "planted");
      else fs::create_symlink(outside / (plant == Plant::DanglingLink ? "created.txt" : "private.txt"), at);
      planted.insert(at);
    }
    const auto plantedStatus = [&] {
      std::vector<fs::file_type> types;
      for (const fs::path& at : planted) types.push_back(fs::symlink_status(at).type());
      return types;
    };
    const std::vector<fs::file_type> before = plantedStatus();
    {
      TrayLog log;
      EXPECT_TRUE(log.open());
      log.write("Called start_conversion", "/r/show.dvr-ms");
    }
    EXPECT_EQ(plantedStatus(), before);
    std::vector<fs::path> made;
    for (const fs::path& entry : fs::directory_iterator(folder))
      if (!planted.count(entry)) made.push_back(entry);
    ASSERT_EQ(made.size(), 1u);
    const std::string name = made[0].filename().string();
    EXPECT_TRUE(planted.count(folder / (name.substr(0, name.size() - 11) + ".log"))) << name;
    EXPECT_EQ(name.substr(name.size() - 11, 1), "_") << name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(made[0])));
    std::string text;
    lp::files::readAll(made[0], text);
    EXPECT_NE(text.find(" : Called start_conversion : /r/show.dvr-ms\r\n"), std::string::npos);
    if (plant == Plant::File) {
      for (const fs::path& at : planted) {
        lp::files::readAll(at, text);
        EXPECT_EQ(text, "planted");
      }
    }
    const std::vector<fs::path> there{fs::directory_iterator(outside), fs::directory_iterator()};
    EXPECT_EQ(there, std::vector<fs::path>{outside / "private.txt"});
    lp::files::readAll(outside / "private.txt", text);
    EXPECT_EQ(text, "private");
  }
}

}  // namespace
