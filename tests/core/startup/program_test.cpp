// The main program itself: a second start brings the first forward and ends.
#include "startup/instance.h"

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

// The exit status, or -1 when the process still runs after timeoutMs.
int waitFor(int pid, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    usleep(20000);
  }
  return -1;
}

TEST(Program, SecondStartBringsTheFirstForwardAndEnds) {
  lp::test::ScopedRoot root;
  lp::install::prepareMachineFolders();
  const std::string program = std::string(std::getenv("LP_TEST_BIN_DIR")) + "/Lumaport3";
  const int first = startProgram(program, {});
  const std::string socket = lp::startup::instanceEndpointPath();
  for (int i = 0; i < 1000 && !std::filesystem::exists(socket); ++i) usleep(20000);
  ASSERT_TRUE(std::filesystem::exists(socket)) << "the first start never listened";
  const int second = startProgram(program, {(root.path() / "a.mp4").string()});
  EXPECT_EQ(waitFor(second, 20000), 0);
  EXPECT_EQ(waitFor(first, 200), -1);  // the first still runs
  kill(first, SIGKILL);
  EXPECT_EQ(lp::test::waitChild(first), 128 + SIGKILL);
}

}  // namespace
