// The LpMceTray program as a process: its switches without a display, one instance per machine,
// the stop a second start passes on.
#include "fileprops/FileInfo.h"
#include "platform/endpoint.h"
#include "platform/global_names.h"
#include "platform/named_object.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "settings/settings_store.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using lp::test::finishProgram;
using lp::test::startProgram;

namespace {

std::string binFolder() { return std::getenv("LP_TEST_BIN_DIR"); }
std::string program() { return binFolder() + "/LpMceTray"; }

class LpMceTrayProgram : public testing::Test {
 protected:
  fs::path link() const { return lp::paths::commonAutostart() / "lumaport-mcetray.desktop"; }
  bool running() const { return lp::NamedMutex::exists(lp::kMceMonitorRunningName); }
  lp::test::ScopedRoot root;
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
  EXPECT_EQ(finishProgram(startProgram(program(), {})), 0);  // no switch: no effect
  EXPECT_EQ(finishProgram(first, 300), -1);
  EXPECT_EQ(finishProgram(startProgram(program(), {"/exit"})), 0);
  EXPECT_EQ(finishProgram(first), 0);
  EXPECT_FALSE(running());
  EXPECT_FALSE(fs::exists(link()));
  uint32_t check = 1;
  GetMovieRecordCheck(&check, 0);
  EXPECT_EQ(check, 0u);
}

}  // namespace
