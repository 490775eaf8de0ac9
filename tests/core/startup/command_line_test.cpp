/*
 * Checks ParseCommandLine against a table of argument lists, each read relative to one fixed
 * current folder, and compares each resulting field: the switch found, the files, the start panel,
 * the message id, the end flag and the joined argument. Two smaller tests cover when a file URL
 * sets withFileList and how SplitCommandLine breaks a raw line into tokens.
 */
#include "startup/command_line.h"

#include "platform/local_path.h"

#include <gtest/gtest.h>

namespace {

using lp::startup::StartSwitch;

struct Case {
  const char* name;
  QStringList args;
  StartSwitch kind;
  QStringList files;
  int startPanel;
  int messageId;
  bool end;
  QString argument;
};

TEST(CommandLine, TableOfLines) {
  const QString cwd = QStringLiteral("/home/u/work");
  // Start panel 3 holds unless /video (1) or /photo (2) is given; refused input shows 113 and
  // ends.
  const Case cases[] = {
      {"empty", {}, StartSwitch::None, {}, 3, 0, false, {}},
      {"n", {"/n"}, StartSwitch::NoStart, {}, 3, 113, true, {}},
      {"c file url", {"/c", "file:///home/u/My%20Videos/a.mp4"}, StartSwitch::CachedUrl,
       {"/home/u/My Videos/a.mp4"}, 3, 0, false, {}},
      {"c quote inside", {"/c", "file:///tmp/say%22hi%22.mp4"}, StartSwitch::CachedUrl,
       {"/tmp/say\"hi\".mp4"}, 3, 0, false, {}},
      {"c bad escape stays", {"/c", "file:///tmp/a%zz%4.mp4"}, StartSwitch::CachedUrl,
       {"/tmp/a%zz%4.mp4"}, 3, 0, false, {}},
      {"c utf8 escape", {"/c", "file:///tmp/%C3%A9t%C3%A9.mp4"}, StartSwitch::CachedUrl,
       {QString::fromUtf8("/tmp/\xC3\xA9t\xC3\xA9.mp4")}, 3, 0, false, {}},
      {"c raw latin-1 bytes", {"/c", lp::localpath::fromBytes("file:///tmp/Caf\xE9 r%C3%A9sum\xE9.mp4")},
       StartSwitch::CachedUrl, {lp::localpath::fromBytes("/tmp/Caf\xE9 r\xC3\xA9sum\xE9.mp4")}, 3, 0, false, {}},
      {"c nul refused", {"/c", "file:///tmp/a%00b.mp4"}, StartSwitch::CachedUrl, {}, 3, 113,
       true, {}},
      {"c https refused", {"/c", "https://example.invalid/a.mp4"}, StartSwitch::CachedUrl, {}, 3,
       113, true, {}},
      {"c nothing", {"/c"}, StartSwitch::CachedUrl, {}, 3, 0, false, {}},
      {"m two", {"/m", "a", "b"}, StartSwitch::FileList, {"/home/u/work/a", "/home/u/work/b"}, 3,
       0, false, {}},
      {"s drops", {"/s", "x"}, StartSwitch::Skip, {}, 3, 0, false, {}},
      {"uninstall", {"/uninstall"}, StartSwitch::Uninstall, {}, 3, 0, true, {}},
      {"g joined", {"/g", "12", "34"}, StartSwitch::CaptureIds, {}, 3, 0, false, "12 34"},
      {"video ignores rest", {"/video", "x"}, StartSwitch::Video, {}, 1, 0, false, {}},
      {"photo", {"/photo"}, StartSwitch::Photo, {}, 2, 0, false, {}},
      {"upper case is a file", {"/N", "x"}, StartSwitch::None, {"/N", "/home/u/work/x"}, 3, 0,
       false, {}},
      {"absolute path is a file", {"/media/card/a.mp4"}, StartSwitch::None,
       {"/media/card/a.mp4"}, 3, 0, false, {}},
      {"prefix is no switch", {"/movie"}, StartSwitch::None, {"/movie"}, 3, 0, false, {}},
      {"relative", {"../v/a b.mp4"}, StartSwitch::None, {"/home/u/v/a b.mp4"}, 3, 0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto request = lp::startup::ParseCommandLine(c.args, cwd);
    EXPECT_EQ(request.kind, c.kind);
    EXPECT_EQ(request.files, c.files);
    EXPECT_EQ(request.startPanel, c.startPanel);
    EXPECT_EQ(request.messageId, c.messageId);
    EXPECT_EQ(request.end, c.end);
    EXPECT_EQ(request.argument, c.argument);
  }
}

TEST(CommandLine, FileUrlKeepsTheFileListEvenWhenTheFileIsMissing) {
  const auto request = lp::startup::ParseCommandLine({"/c", "file:///nowhere/x.mp4"}, "/");
  EXPECT_TRUE(request.withFileList);
  // A bare /c has no URL and so no file list.
  EXPECT_FALSE(lp::startup::ParseCommandLine({"/c"}, "/").withFileList);
}

TEST(CommandLine, SplitsQuotedAndBareTokens) {
  QStringList tokens;
  // Tabs separate tokens too, and a quote left open takes the rest of the line.
  lp::startup::SplitCommandLine(QStringLiteral("  \"a b\" c\t\"d"), tokens);
  EXPECT_EQ(tokens, (QStringList{"a b", "c", "d"}));
}

}  // namespace
