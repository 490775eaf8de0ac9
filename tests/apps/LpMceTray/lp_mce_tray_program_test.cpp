// The LpMceTray program as a process: its switches without a display, one instance per machine,
// the stop a second start passes on.
#include "clip_fixture.h"
#include "fileprops/FileInfo.h"
#include "fileprops/movie_settings_file.h"
#include "mce_sink/conv_task_queue.h"
#include "mce_tray/mce_tray_wnd.h"
#include "media_center/media_center.h"
#include "platform/endpoint.h"
#include "platform/files.h"
#include "platform/global_names.h"
#include "platform/named_object.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "settings/settings_store.h"
#include "platform/resources.h"
#include "test_support.h"
#include "tray/system_tray_icon.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include <signal.h>

namespace fs = std::filesystem;
using lp::test::finishProgram;
using lp::test::startProgram;

namespace {

std::string binFolder() { return std::getenv("LP_TEST_BIN_DIR"); }
std::string program() { return binFolder() + "/LpMceTray"; }

// The queue's lock, held by the test's own process (another one than the tray's) until the test
// ends, however long the tray takes on a busy machine; null when it could not be had.
std::unique_ptr<lp::NamedMutex> holdQueueLock() {
  std::unique_ptr<lp::NamedMutex> lock = lp::NamedMutex::create(lp::kMceTaskLockName, false);
  if (!lock || lock->wait() != lp::WaitResult::Acquired) return nullptr;
  return lock;
}

class LpMceTrayProgram : public testing::Test {
 protected:
  fs::path link() const { return lp::paths::commonAutostart() / "lumaport-mcetray.desktop"; }
  bool running() const { return lp::NamedMutex::exists(lp::kMceMonitorRunningName); }

  // A finished Media Center recording (ASF, 640 x 480) in RecordPath, to be converted into the
  // save folder; empty when it could not be made.
  std::string recording(int durationMs) {
    lp::reg::Key::create(lp::reg::Hive::LocalMachine, fileprops::kUtilitiesKeyPath)
        .writeString("SAVE_FOLDER", save.path().string());
    const fs::path recordings = root.path() / "Recorded TV";
    lp::reg::Key::create(lp::reg::Hive::LocalMachine, kMediaCenterRecordingKey)
        .writeString("RecordPath", recordings.string());
    fs::create_directories(recordings);
    cliptest::ClipSpec spec;
    spec.container = "asf";
    spec.videoCodec = "mpeg4";
    spec.width = 640;
    spec.height = 480;
    spec.durationMs = durationMs;
    const fs::path show = recordings / "show.dvr-ms";
    return fileprops::writeMovieSettingsFile({}) && cliptest::makeClip(show, spec) ? show.string() : std::string();
  }

  lp::test::ScopedRoot root;
  lp::test::TempFolder save;
};

TEST_F(LpMceTrayProgram, LinkSwitchesActAtOnceWithoutADisplay) {
  struct Case {
    std::vector<std::string> args;
    bool linkAfter;
  };
  const Case cases[] = {{{"/createlink"}, true},
                        {{"/deletelink"}, false},
                        {{"/createlink", "/exit"}, true},
                        {{"/deletelink", "/createlink"}, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(finishProgram(startProgram(program(), c.args, false)), 0);
    EXPECT_EQ(fs::exists(link()), c.linkAfter) << c.args[0];
  }
  EXPECT_FALSE(running());
  // Resident it needs a display.
  EXPECT_EQ(finishProgram(startProgram(program(), {}, false)), 2);
}

TEST_F(LpMceTrayProgram, ASecondStartPassesTheStopOn) {
  // An administrator (the relocated machine store is ours) runs "/deletelink" directly.
  lp::reg::Key::create(lp::reg::Hive::LocalMachine, fileprops::kUtilitiesKeyPath)
      .writeString("ROOTPATH", binFolder());
  ASSERT_EQ(finishProgram(startProgram(program(), {"/createlink"}, false)), 0);
  SetMovieRecordCheck(1);
  const int first = startProgram(program(), {});
  ASSERT_TRUE(lp::test::waitUntil([] { return fs::exists(lp::endpointPath("LpMceTray")); }));
  EXPECT_TRUE(running());
  // No switch: no effect but a line saying which process runs.
  const std::string err = (root.path() / "stderr").string();
  EXPECT_EQ(finishProgram(startProgram(program(), {}, true, err)), 0);
  std::string said;
  lp::files::readAll(err, said);
  EXPECT_NE(said.find("LpMceTray already runs, in process " + std::to_string(first) + " "), std::string::npos)
      << said;
  EXPECT_NE(said.find("; this start ends"), std::string::npos) << said;
  EXPECT_EQ(finishProgram(first, 300), -1);
  EXPECT_EQ(finishProgram(startProgram(program(), {"/exit"})), 0);
  EXPECT_EQ(finishProgram(first), 0);
  EXPECT_FALSE(running());
  EXPECT_FALSE(fs::exists(link()));
  uint32_t check = 1;
  GetMovieRecordCheck(&check, 0);
  EXPECT_EQ(check, 0u);
}

// Any account can hold the queue's lock, whose wait has no time limit: SIGTERM still ends the
// program while its poll waits for it.
TEST_F(LpMceTrayProgram, SigtermEndsItWhileAnotherProcessHoldsTheQueueLock) {
  ASSERT_TRUE(lp::mce::QueueConvTask((root.path() / "show.dvr-ms").string()));
  const std::unique_ptr<lp::NamedMutex> held = holdQueueLock();
  ASSERT_TRUE(held);
  const int tray = startProgram(program(), {});
  // The poll waits for the lock while it has the lock's ownership file open; until its exec the
  // child has this process's copy of it.
  const fs::path ownership = lp::namedObjectFiles(lp::kMceTaskLockName).back();
  ASSERT_EQ(ownership.extension(), ".own");
  const bool waiting = lp::test::waitUntil([&] {
    std::error_code error;
    return fs::equivalent("/proc/" + std::to_string(tray) + "/exe", program(), error) &&
           lp::test::hasOpen(tray, ownership);
  });
  ::kill(tray, SIGTERM);
  const int status = finishProgram(tray);
  if (status == -1) ::kill(tray, SIGKILL), finishProgram(tray);
  EXPECT_TRUE(waiting);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(fs::exists(lp::mce::GetInProgressTaskPath()));  // nothing was taken from the queue
}

// While another process holds the queue's lock the tray still runs its event loop: it says who
// holds the lock, and a second start's "/exit" ends it.
TEST_F(LpMceTrayProgram, AnExitIsAnsweredWhileAnotherProcessHoldsTheQueueLock) {
  lp::reg::Key::create(lp::reg::Hive::LocalMachine, fileprops::kUtilitiesKeyPath)
      .writeString("ROOTPATH", binFolder());
  ASSERT_TRUE(lp::mce::QueueConvTask((root.path() / "show.dvr-ms").string()));
  const std::unique_ptr<lp::NamedMutex> held = holdQueueLock();
  ASSERT_TRUE(held);
  const fs::path said = root.path() / "tray.err";
  const int tray = startProgram(program(), {}, true, said.string());
  // Said from the poll, which only a running event loop drives.
  EXPECT_TRUE(lp::test::waitUntil([&] {
    std::string text;
    lp::files::readAll(said, text);
    return text.find("waiting for the conversion queue's lock, held by") != std::string::npos;
  }));
  EXPECT_EQ(finishProgram(startProgram(program(), {"/exit"})), 0);
  // Nothing taken, nothing to hand over: it ends once the elevated "/deletelink" has run, its
  // queue step giving up at the stop. The wait is the test's ordinary one, far above the exit
  // bound the tray keeps for a hand-over, since an idle-priority program on a busy machine
  // takes its time.
  const int status = finishProgram(tray);
  if (status == -1) ::kill(tray, SIGKILL), finishProgram(tray);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(fs::exists(lp::mce::GetInProgressTaskPath()));  // nothing was taken from the queue
}

// A logout (SIGTERM, SIGHUP) while a recording converts: the partial output goes, as at a stop,
// and the recording stays queued for the next start; ends so are no failed tries, so two in a
// row do not drop it.
TEST_F(LpMceTrayProgram, ASignalMidConversionLeavesNoOutputAndTheRecordingQueued) {
  const std::string show = recording(90000);
  ASSERT_FALSE(show.empty());
  ASSERT_TRUE(lp::mce::QueueConvTask(show));
  const auto queueHead = [] {
    std::string bytes;
    lp::files::readAll(lp::mce::GetConvTaskPath(), bytes);
    const std::optional<std::string_view> head = lp::mce::ConvTaskReader(bytes).next();
    return head ? std::string(*head) : std::string();
  };
  // Well into the conversion: pictures are written.
  const auto writing = [&] {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(save.path(), error))
      if (entry.is_regular_file(error) && entry.file_size(error) > 64 * 1024) return true;
    return false;
  };
  for (const int signal : {SIGTERM, SIGHUP}) {
    for (int end = 1; end <= 2; ++end) {
      SCOPED_TRACE(std::string(strsignal(signal)) + ", end " + std::to_string(end));
      const int tray = startProgram(program(), {});
      const bool converting = lp::test::waitUntil(writing);
      ::kill(tray, signal);
      const int status = finishProgram(tray);
      if (status == -1) ::kill(tray, SIGKILL), finishProgram(tray);
      ASSERT_TRUE(converting);
      EXPECT_EQ(status, 0);
      std::vector<fs::path> left{fs::directory_iterator(save.path()), fs::directory_iterator()};
      EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
      EXPECT_EQ(queueHead(), show);
      EXPECT_EQ(lp::mce::InProgressTask(), std::nullopt);
    }
  }
}

// The real tray view under LpMceTray's window: the stop item only while converting, both
// items only for an administrator.
TEST_F(LpMceTrayProgram, TrayMenuFollowsAdminAndConversion) {
  auto bundle = lp::ResourceBundle::load("LpMceTrayRes", binFolder());
  ASSERT_NE(bundle, nullptr);
  lp::setAppResources(std::move(bundle));
  const std::string show = recording(60000);
  ASSERT_FALSE(show.empty());
  for (bool admin : {false, true}) {
    lp::SystemTrayIcon tray(131, lp::mcetray::kCmdOpenMainProgram);
    lp::mcetray::MceTrayHooks hooks;
    hooks.takeQueued = [] { return lp::mce::TakeQueuedTask(); };
    hooks.isAdmin = [admin] { return admin; };
    lp::mcetray::MceTrayWnd window(tray, hooks, 20);
    window.Create();
    const auto actions = tray.menu()->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_TRUE(actions[0]->isEnabled());
    EXPECT_FALSE(actions[2]->isEnabled());
    EXPECT_EQ(actions[3]->isEnabled(), admin);
    ASSERT_TRUE(lp::mce::QueueConvTask(show));
    ASSERT_TRUE(lp::test::waitUntil([&] {
      QCoreApplication::processEvents();
      return window.converting();
    }));
    EXPECT_EQ(actions[2]->isEnabled(), admin);
    EXPECT_EQ(actions[3]->isEnabled(), admin);
    window.OnMceRecordStop();
  }
  lp::setAppResources(nullptr);
}

}  // namespace
