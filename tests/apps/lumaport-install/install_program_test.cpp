// lumaport-install's command line: --help and unknown arguments answer without acting; no
// argument prepares the relocated folders.
#include "test_support.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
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

// On the real places, on a machine where no service manager runs (as here, in a private mount
// namespace with empty /var/lib, /run and /etc/systemd/system): the service cannot be registered,
// the install says so and exits 1, no unit file stays behind, and a second run says the same.
TEST(InstallProgram, WithoutAServiceManagerTheInstallFailsAndLeavesNoUnit) {
  if (::geteuid() != 0) GTEST_SKIP() << "the install on the real places runs as root";
  const char* bin = std::getenv("LP_TEST_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  const std::string install = std::string(bin) + "/lumaport-install";
  const int pid = forkChild([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return 77;
    for (const char* place : {"/var/lib", "/run", "/etc/systemd/system"})
      if (::mount("tmpfs", place, "tmpfs", 0, "mode=0755") != 0) return 77;
    for (int run = 0; run < 2; ++run) {
      const int child = ::fork();
      if (child == 0) {
        ::unsetenv("LUMAPORT_ROOT");
        const int err = ::open("/run/install.err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        ::execl(install.c_str(), install.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      if (waitChild(child) != 1) return 10 + run;
      std::ifstream err("/run/install.err");
      const std::string said((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
      if (said.find("the SCSI service could not be registered") == std::string::npos) return 20 + run;
      if (!std::filesystem::is_empty("/etc/systemd/system")) return 30 + run;
    }
    return 0;
  });
  const int status = waitChild(pid);
  if (status == 77) GTEST_SKIP() << "no private mount namespace here (unshare or mount refused)";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace lp::test
