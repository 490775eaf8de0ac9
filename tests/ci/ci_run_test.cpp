// .ci/run around a stand-in for the test command: a run that adds a group to the machine fails,
// naming it; one that adds nothing passes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "test_support.h"

namespace lp::test {
namespace {

namespace fs = std::filesystem;

std::string textOf(const fs::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(CiRun, FailsWhenTheTestRunAddsAGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root adds a group";
  ASSERT_FALSE(sourceFolder().empty());
  struct Case {
    const char* testCommand;
    int exitCode;
  } cases[] = {
      {"groupadd --system lp-ci-probe", 1},
      {"true", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.testCommand);
    TempFolder tree;
    fs::create_directories(tree.path() / ".ci");
    fs::copy_file(fs::path(sourceFolder()) / ".ci/run", tree.path() / ".ci/run");
    const fs::path setup = tree.path() / "scripts/setup.sh", err = tree.path() / "ci.err";
    writeTextFile(setup, std::string("#!/bin/sh\nPATH=\"$PATH:/usr/sbin:/sbin\" ") + c.testCommand + "\n");
    fs::permissions(setup, fs::perms(0755));
    // The group goes to a private copy of /etc only: never to this machine.
    const int status = waitChild(forkChild([&] {
      if (!usePrivateAccountFiles()) return 77;
      const std::string command = "bash '" + (tree.path() / ".ci/run").string() + "' 2>'" + err.string() + "'";
      const int result = std::system(command.c_str());
      return WIFEXITED(result) ? WEXITSTATUS(result) : 100;
    }));
    if (status == 77) GTEST_SKIP() << "no private copy of /etc here (unshare or mount refused)";
    EXPECT_EQ(status, c.exitCode);
    const std::string said = textOf(err);
    EXPECT_EQ(said.find("group lp-ci-probe") != std::string::npos, c.exitCode != 0) << said;
  }
}

}  // namespace
}  // namespace lp::test
