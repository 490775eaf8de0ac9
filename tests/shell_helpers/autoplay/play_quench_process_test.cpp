// The real PlayQuench program against GSettings in a key file of the test's own: ended by
// signals, killed, and run twice at once.
#include "autoplay/PlayQuench.h"

#include "platform/files.h"
#include "platform/process.h"
#include "scoped_env.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace fs = std::filesystem;
using lp::autoplay::savedValuesFile;

namespace {

// The schema both the program and `get` use; the key file written by `setUserValues` names it as a
// path with slashes.
constexpr char kSchema[] = "org.gnome.desktop.media-handling";

// Polls every 20 ms and returns false only when the condition is still false after the deadline
// (default 10 s).
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// True once the program has blocked its end signals: from then on a signal waits for the event
// loop instead of ending the program at once.
bool endSignalsBlocked(int pid) {
  // Reads the kernel's status of the child; a process already gone gives no lines, so the result
  // is false.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0) {
      // SigBlk is a hex mask with bit n-1 for signal n, so SIGTERM (15) is bit 14; only that bit
      // is taken as proof that all end signals are blocked.
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (SIGTERM - 1)) & 1;
    }
  }
  return false;
}

// True once the program holds its instance object, so another run ending now sees it alive.
bool holdsInstance(int pid) {
  std::error_code ec;
  // The error code makes a vanished process yield an empty loop instead of throwing.
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code linkError;
    // A link that cannot be read gives an empty path, whose empty filename never matches.
    if (fs::read_symlink(fd.path(), linkError).filename() == "PlayQuench.exist") return true;
  }
  return false;
}

class PlayQuenchProgram : public testing::Test {
 protected:
  // The keyfile backend reads this file because `configHome_` points `XDG_CONFIG_HOME` at
  // `config_`.
  fs::path keyFile() const { return config_.path() / "glib-2.0" / "settings" / "keyfile"; }

  void setUserValues(bool autorunNever, bool automountOpen) {
    // Rewrites the whole file with both keys, so each call sets the starting values afresh.
    lp::test::writeTextFile(keyFile(), std::string("[org/gnome/desktop/media-handling]\n") +
                                           "autorun-never=" + (autorunNever ? "true" : "false") +
                                           "\nautomount-open=" +
                                           (automountOpen ? "true" : "false") + "\n");
  }

  // "true" or "false", read by gsettings in a child.
  std::string get(const std::string& key) {
    std::string output;
    int exitCode = -1;
    // The exit code is not checked; a failed run leaves the output empty, so `quiet()` is then
    // false.
    lp::systemProcessRunner().run("gsettings", {"get", kSchema, key}, &output, &exitCode);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
  }
  std::pair<std::string, std::string> values() {
    return {get("autorun-never"), get("automount-open")};
  }
  // The pair the program holds while it runs: autorun-never true, automount-open false.
  bool quiet() { return values() == std::pair<std::string, std::string>{"true", "false"}; }

  std::unique_ptr<lp::ChildProcess> startProgram() {
    // `LP_TEST_BIN_DIR` must name the folder holding the built program.
    const std::string program = std::string(std::getenv("LP_TEST_BIN_DIR")) + "/PlayQuench";
    std::unique_ptr<lp::ChildProcess> child = lp::systemProcessRunner().start(program, {});
    if (child) {
      // Until SIGTERM is blocked, a signal from `end` would stop the child before it could restore
      // anything.
      EXPECT_TRUE(waitFor([&] { return endSignalsBlocked(child->pid()); }));
    }
    return child;
  }

  // Sends the signal and returns the exit status.
  static int end(lp::ChildProcess& child, int signal) {
    kill(child.pid(), signal);
    int exitCode = -1;
    // Waits up to 10 s; the status is left at -1 if the child does not end.
    EXPECT_TRUE(child.wait(10000, &exitCode));
    return exitCode;
  }

  lp::test::ScopedRoot root_;
  lp::test::TempFolder config_;
  // Declared after `config_` so that its path exists when the variable is set.
  lp::test::ScopedEnv configHome_{"XDG_CONFIG_HOME", config_.path().string()};
  lp::test::ScopedEnv backend_{"GSETTINGS_BACKEND", "keyfile"};
  lp::test::ScopedEnv schemaDir_{"GSETTINGS_SCHEMA_DIR", std::nullopt};
};

TEST_F(PlayQuenchProgram, EachEndSignalRestoresTheUsersValues) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    setUserValues(false, true);
    auto program = startProgram();
    ASSERT_TRUE(program);
    ASSERT_TRUE(waitFor([&] { return quiet(); }));
    EXPECT_TRUE(fs::exists(savedValuesFile()));
    EXPECT_EQ(end(*program, signal), 0);
    EXPECT_EQ(values(), (std::pair<std::string, std::string>{"false", "true"}));
    EXPECT_FALSE(fs::exists(savedValuesFile()));
  }
}

TEST_F(PlayQuenchProgram, AfterAKillTheNextRunEndsWithTheUsersValues) {
  setUserValues(true, true);
  auto killed = startProgram();
  ASSERT_TRUE(killed);
  ASSERT_TRUE(waitFor([&] { return quiet(); }));
  // A killed child is expected to report 128 + 9 = 137, and it restores nothing, so the quiet
  // values and the saved file remain.
  EXPECT_EQ(end(*killed, SIGKILL), 128 + SIGKILL);
  EXPECT_TRUE(quiet());
  EXPECT_TRUE(fs::exists(savedValuesFile()));

  auto next = startProgram();
  ASSERT_TRUE(next);
  // Quiet already holds from the killed run, so the wait is for the instance instead.
  ASSERT_TRUE(waitFor([&] { return holdsInstance(next->pid()); }));
  EXPECT_EQ(end(*next, SIGTERM), 0);
  EXPECT_EQ(values(), (std::pair<std::string, std::string>{"true", "true"}));
  EXPECT_FALSE(fs::exists(savedValuesFile()));
}

TEST_F(PlayQuenchProgram, TwoRunsTheLastOneRestores) {
  setUserValues(false, false);
  auto first = startProgram();
  ASSERT_TRUE(first);
  ASSERT_TRUE(waitFor([&] { return quiet(); }));
  auto second = startProgram();
  ASSERT_TRUE(second);
  ASSERT_TRUE(waitFor([&] { return holdsInstance(second->pid()); }));

  // The second run still holds the instance, so the first ends without restoring.
  EXPECT_EQ(end(*first, SIGTERM), 0);
  EXPECT_TRUE(quiet());
  EXPECT_EQ(end(*second, SIGTERM), 0);
  EXPECT_EQ(values(), (std::pair<std::string, std::string>{"false", "false"}));
  EXPECT_FALSE(fs::exists(savedValuesFile()));
}

TEST_F(PlayQuenchProgram, WithoutTheSchemaNothingIsWritten) {
  lp::test::TempFolder noSchemas;
  // Points the data folders at an empty one, so the program finds no schema.
  lp::test::ScopedEnv dataDirs("XDG_DATA_DIRS", noSchemas.path().string());
  setUserValues(false, true);
  std::string before;
  ASSERT_TRUE(lp::files::readAll(keyFile(), before));
  auto program = startProgram();
  ASSERT_TRUE(program);
  // Even without the schema the program must end with status 0.
  EXPECT_EQ(end(*program, SIGTERM), 0);
  std::string after;
  ASSERT_TRUE(lp::files::readAll(keyFile(), after));
  EXPECT_EQ(after, before);
  EXPECT_FALSE(fs::exists(savedValuesFile()));
}

}  // namespace
