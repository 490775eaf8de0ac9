// The tray programs' tools: switches, the autostart entry, the main program's start.
#include "tray/tray_tools.h"

#include "fakes.h"
#include "fileprops/FileInfo.h"
#include "scoped_env.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "test_support.h"
#include "tray/system_tray_icon.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Switches are found anywhere in the line, without regard to case, and match by prefix:
// "/installer" counts and "/instal" does not. A leading "x" or a doubled slash still matches,
// while a word without its slash does not.
TEST(TraySwitches, ScannedByPrefixWithoutCase) {
  struct Case {
    const char* line;
    bool install, uninstall, exit;
  };
  const Case cases[] = {
      {"", false, false, false},
      {"/install", true, false, false},
      {"/INSTALL", true, false, false},
      {"/installer", true, false, false},
      {"/instal", false, false, false},
      {"/uninstall", false, true, false},
      {"/uninstal", false, false, false},
      {"/exit", false, false, true},
      {"/exi", false, false, false},
      {"/Exit /install", true, false, true},
      {"x/uninstallnow", false, true, false},
      {"install exit", false, false, false},
      {"//exit", false, false, true},
  };
  for (const auto& c : cases) {
    lp::TraySwitches found = lp::ScanTraySwitches(c.line);
    EXPECT_EQ(found.install, c.install) << c.line;
    EXPECT_EQ(found.uninstall, c.uninstall) << c.line;
    EXPECT_EQ(found.exit, c.exit) << c.line;
  }
  // Arguments are joined with a single blank between them.
  EXPECT_EQ(lp::JoinArguments({"/in", "stall"}), "/in stall");
}

// Of /createlink and /deletelink, only the first one in the line counts, while /exit is still
// found beside it.
TEST(TraySwitches, OnlyTheFirstLinkSwitchCounts) {
  struct Case {
    const char* line;
    bool createLink, deleteLink, exit;
  };
  const Case cases[] = {
      {"/createlink", true, false, false},   {"/CreateLinkNow", true, false, false},
      {"/createlin", false, false, false},   {"/deletelink /createlink", false, true, false},
      {"/createlink /exit", true, false, true}, {"/deletelink", false, true, false},
  };
  for (const auto& c : cases) {
    const lp::TraySwitches found = lp::ScanTraySwitches(c.line);
    EXPECT_EQ(found.createLink, c.createLink) << c.line;
    EXPECT_EQ(found.deleteLink, c.deleteLink) << c.line;
    EXPECT_EQ(found.exit, c.exit) << c.line;
  }
}

// Reads an Exec value back as the Desktop Entry rules say: the string escapes first, then
// "%%", then double-quoted arguments, blank-separated, whose backslashes escape the next
// character.
std::vector<std::string> parseExec(const std::string& value) {
  // First pass: each doubled backslash becomes one backslash, undoing the Desktop Entry string
  // escape.
  std::string unescaped;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
    unescaped += value[i];
  }
  std::string expanded;
  // Second pass: "%%" becomes "%", and a lone "%" fails the check.
  for (size_t i = 0; i < unescaped.size(); ++i) {
    expanded += unescaped[i];
    if (unescaped[i] == '%') {
      EXPECT_EQ(unescaped[i + 1], '%');
      ++i;
    }
  }
  // Third pass: arguments are double-quoted and separated by exactly one blank. Inside the quotes,
  // a backslash makes the next character literal, and an unescaped backtick or dollar sign fails
  // the check.
  std::vector<std::string> arguments;
  for (size_t i = 0; i < expanded.size(); ++i) {
    if (!arguments.empty()) {
      EXPECT_EQ(expanded[i++], ' ');
    }
    EXPECT_EQ(expanded[i], '"');
    std::string argument;
    // The loop stops on the closing quote, and the outer loop's increment steps past it.
    for (++i; i < expanded.size() && expanded[i] != '"'; ++i) {
      if (expanded[i] == '\\') ++i;
      else EXPECT_TRUE(expanded[i] != '`' && expanded[i] != '$');
      argument += expanded[i];
    }
    arguments.push_back(argument);
  }
  return arguments;
}

// Blanks, quotes, percent signs, dollar signs, backticks and backslashes must all come back
// unchanged, including in an env prefix argument.
TEST(ShellLink, ExecParsesBackToTheArguments) {
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{"/opt/Lumaport 3/FeedTray"}, {"/o/it's \"quoted\"/Feed%Tray"},
        {"/o/$HOME/`x`/back\\slash"}, {"env", "LUMAPORT_ROOT=/h/a \"b\" $c%d", "/opt/x y/FeedTray"}}) {
    EXPECT_EQ(parseExec(lp::DesktopExecValue(arguments)), arguments) << arguments.back();
  }
}

// The entry starts the program; a relocated install's entry starts it with its root.
TEST(ShellLink, WritesAnAutostartEntryInAFolderItMakes) {
  // The autostart folders under new do not exist yet, so CreateShellLink must create them.
  lp::test::TempFolder folder;
  std::string link = (folder.path() / "new" / "autostart" / "feedtray.desktop").string();
  const std::string root = (folder.path() / "my $root").string();
  for (const bool relocated : {false, true}) {
    lp::test::ScopedEnv rootVar("LUMAPORT_ROOT", relocated ? std::optional<std::string>(root) : std::nullopt);
    ASSERT_TRUE(lp::CreateShellLink(link, "Feeds \\ in the background", "/opt/x y/FeedTray"));
    std::ifstream in(link);
    std::stringstream text;
    text << in.rdbuf();
    // With LUMAPORT_ROOT set, Exec begins with "env" "LUMAPORT_ROOT=…". The "$" in the root is
    // escaped for the quoted argument, and that backslash is doubled by the string escape. The
    // backslash in the name is doubled the same way.
    const std::string exec = relocated ? "\"env\" \"LUMAPORT_ROOT=" + folder.path().string() + "/my \\\\$root\" "
                                       : std::string();
    EXPECT_EQ(text.str(),
              "[Desktop Entry]\nType=Application\nName=Feeds \\\\ in the background\n"
              "Comment=Feeds \\\\ in the background\nExec=" + exec + "\"/opt/x y/FeedTray\"\nTerminal=false\n");
  }
  ASSERT_TRUE(lp::CreateShellLink(link, "again", "/opt/FeedTray"));  // replaced
  // A name with a newline, or a program path with a carriage return, is refused.
  EXPECT_FALSE(lp::CreateShellLink(link, "two\nlines", "/opt/FeedTray"));
  EXPECT_FALSE(lp::CreateShellLink(link, "ok", "/opt/Feed\rTray"));
}

// With no ROOTPATH, the main program is looked for in this program's folder; with ROOTPATH it is
// started from there, with no arguments. A runner that reports no start makes the call fail.
TEST(MainProgram, StartsFromRootPathElseBesideThisProgram) {
  lp::test::ScopedRoot root;
  lp::test::RecordingProcessRunner runner;
  EXPECT_TRUE(lp::StartMainProgram(runner));
  auto key = lp::reg::Key::create(lp::reg::Hive::LocalMachine, fileprops::kProductKeyPath);
  key.writeString("ROOTPATH", "/opt/lumaport");
  EXPECT_TRUE(lp::StartMainProgram(runner));
  ASSERT_EQ(runner.calls.size(), 2u);
  EXPECT_EQ(runner.calls[0].program, (lp::paths::programFolder() / "Lumaport3").string());
  EXPECT_EQ(runner.calls[1].program, "/opt/lumaport/Lumaport3");
  EXPECT_TRUE(runner.calls[1].args.empty());
  runner.result.started = false;
  EXPECT_FALSE(lp::StartMainProgram(runner));
}

}  // namespace

namespace {

// Command 32772 turns the third action on and off, and triggering the fourth action reports
// command 32773 through onCommand.
TEST(SystemTray, MenuFromTheBundleWithTheStopGreyedAtWill) {
  auto bundle = lp::ResourceBundle::load("FeedTrayRes", std::getenv("LP_TEST_BIN_DIR"));
  ASSERT_NE(bundle, nullptr);
  lp::setAppResources(std::move(bundle));
  {
    lp::SystemTrayIcon tray(131, 32771);
    auto actions = tray.menu()->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_TRUE(actions[0]->font().bold());  // the default item
    EXPECT_TRUE(actions[1]->isSeparator());
    tray.setCommandEnabled(32772, false);
    EXPECT_FALSE(actions[2]->isEnabled());
    tray.setCommandEnabled(32772, true);
    EXPECT_TRUE(actions[2]->isEnabled());
    int chosen = 0;
    tray.onCommand = [&](int id) { chosen = id; };
    actions[3]->trigger();
    EXPECT_EQ(chosen, 32773);
    tray.setIcon(133, 103);  // no tray on the offscreen platform: nothing shown, no failure
  }
  // The tray's inner scope has already ended, so it is destroyed before the resources it was built
  // from are cleared.
  lp::setAppResources(nullptr);
}

}  // namespace
