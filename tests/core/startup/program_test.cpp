// The main program itself: a second start brings the first forward and ends.
#include "startup/instance.h"

#include "clip_fixture.h"
#include "platform/install.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int startProgram(const std::string& program, const std::vector<std::string>& args) {
  return lp::test::forkChild([&] {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    execv(program.c_str(), argv.data());
    return 127;
  });
}

TEST(Program, SecondStartBringsTheFirstForwardAndEnds) {
  lp::test::ScopedRoot root;
  lp::install::prepareMachineFolders();
  const std::string program = std::string(std::getenv("LP_TEST_BIN_DIR")) + "/Lumaport3";
  const int first = startProgram(program, {});
  const std::string socket = lp::startup::instanceEndpointPath();
  ASSERT_TRUE(lp::test::waitUntil([&] { return std::filesystem::exists(socket); }))
      << "the first start never listened";
  const int second = startProgram(program, {(root.path() / "a.mp4").string()});
  EXPECT_EQ(lp::test::finishProgram(second), 0);
  EXPECT_EQ(lp::test::finishProgram(first, 200), -1);  // the first still runs
  kill(first, SIGKILL);
  EXPECT_EQ(lp::test::waitChild(first), 128 + SIGKILL);
}

// A name that is no UTF-8, given as the only file, is read from argv with its bytes: the clip is
// taken and the main window comes (its endpoint listens), where a lost name was refused as a
// file the program cannot convert and the program ended without its window.
TEST(Program, ALatin1NameGivenAloneOpensTheMainWindow) {
  lp::test::ScopedRoot root;
  lp::install::prepareMachineFolders();
  const std::filesystem::path clip = root.path() / "Caf\xE9 r\xE9sum\xE9.mp4";
  ASSERT_TRUE(cliptest::makeClip(clip, {.durationMs = 1000}));
  const std::string program = std::string(std::getenv("LP_TEST_BIN_DIR")) + "/Lumaport3";
  const int started = startProgram(program, {clip.string()});
  const std::string socket = lp::startup::instanceEndpointPath();
  EXPECT_TRUE(lp::test::waitUntil([&] { return std::filesystem::exists(socket); }))
      << "the main window never came";
  kill(started, SIGKILL);
  EXPECT_EQ(lp::test::waitChild(started), 128 + SIGKILL);
}

}  // namespace
