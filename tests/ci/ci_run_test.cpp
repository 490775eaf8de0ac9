// .ci/run around a stand-in for the set-up script: a test run that adds a group to the machine
// fails, naming it; one that adds nothing passes, and so does a group the install step adds
// (packages may bring system accounts of their own).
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
    const char* step;  // the set-up script's step that adds the group; "" for none
    int exitCode;
  } cases[] = {
      {"test", 1},
      {"build", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    TempFolder tree;
    fs::create_directories(tree.path() / ".ci");
    fs::copy_file(fs::path(sourceFolder()) / ".ci/run", tree.path() / ".ci/run");
    const fs::path setup = tree.path() / "scripts/setup.sh", err = tree.path() / "ci.err";
    writeTextFile(setup, std::string("#!/bin/sh\nif [ \"$1\" = '") + c.step +
                             "' ]; then PATH=\"$PATH:/usr/sbin:/sbin\" groupadd --system lp-ci-probe; fi\n");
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
