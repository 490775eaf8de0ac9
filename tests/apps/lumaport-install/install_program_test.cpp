// lumaport-install's command line: --help and unknown arguments answer without acting; no
// argument prepares the relocated folders.
#include "test_support.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace lp::test {
namespace {

struct InstallRun {
  int exitCode = -1;
  QString out, err;
};

InstallRun runInstall(const std::filesystem::path& root, const QStringList& args) {
  const char* bin = std::getenv("LP_TEST_BIN_DIR");
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("LUMAPORT_ROOT"), QString::fromStdString(root.string()));
  QProcess program;
  program.setProcessEnvironment(environment);
  program.start(QString::fromUtf8(bin) + QStringLiteral("/lumaport-install"), args);
  InstallRun run;
  if (!program.waitForFinished(30000) || program.exitStatus() != QProcess::NormalExit) return run;
  run.exitCode = program.exitCode();
  run.out = QString::fromLocal8Bit(program.readAllStandardOutput());
  run.err = QString::fromLocal8Bit(program.readAllStandardError());
  return run;
}

bool isEmptyFolder(const std::filesystem::path& folder) {
  return std::filesystem::is_empty(folder);
}

TEST(InstallProgram, AnswersItsCommandLine) {
  struct Case {
    const char* name;
    QStringList args;
    int exitCode;
    bool usageOnStdout;
    int stderrLines;
    bool acts;
  } cases[] = {
      {"help", {QStringLiteral("--help")}, 0, true, 0, false},
      {"short help", {QStringLiteral("-h")}, 0, true, 0, false},
      {"unknown switch", {QStringLiteral("--force")}, 2, false, 1, false},
      {"a word", {QStringLiteral("now")}, 2, false, 1, false},
      {"help and more", {QStringLiteral("--help"), QStringLiteral("x")}, 2, false, 1, false},
      {"no argument", {}, 0, false, 0, true},
  };
  ASSERT_NE(std::getenv("LP_TEST_BIN_DIR"), nullptr);
  for (const Case& c : cases) {
    TempFolder root;
    const InstallRun run = runInstall(root.path(), c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name;
    EXPECT_EQ(run.out.startsWith(QStringLiteral("Usage: lumaport-install")), c.usageOnStdout) << c.name;
    EXPECT_EQ(run.err.count(QLatin1Char('\n')), c.stderrLines) << c.name << ": " << run.err.toStdString();
    EXPECT_EQ(!isEmptyFolder(root.path()), c.acts) << c.name;
  }
}

}  // namespace
}  // namespace lp::test
