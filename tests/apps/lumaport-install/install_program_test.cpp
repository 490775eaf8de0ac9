// lumaport-install's command line: --help and unknown arguments answer without acting; no
// argument prepares the relocated folders.
#include "test_support.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>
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

std::string textOf(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs lumaport-install from a forked child (no Qt there) with its stderr in errFile; its exit
// status.
int runInstallFromChild(const std::string& install, const std::filesystem::path& errFile) {
  const int child = ::fork();
  if (child == 0) {
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(err, 2);
    ::execl(install.c_str(), install.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return waitChild(child);
}

// Every name "<name>.set-aside-<UTC second>[-n]" a member can foresee for the next seconds.
bool takeForeseeableSetAsideNames(const std::filesystem::path& planted) {
  const std::time_t now = std::time(nullptr);
  for (std::time_t second = now - 1; second <= now + 30; ++second) {
    std::tm utc {};
    gmtime_r(&second, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, ".set-aside-%Y%m%dT%H%M%SZ", &utc);
    for (int n = 0; n < 100; ++n) {
      const std::string name = planted.string() + stamp + (n ? "-" + std::to_string(n) : std::string());
      if (::mkdir(name.c_str(), 0755) != 0) return false;
    }
  }
  return true;
}

// A folder of root's (0755) holding folders of the names the install makes below the group
// folders, as /var holds log: what a link at a group folder would have the install take over.
bool makeTarget(const std::filesystem::path& target) {
  for (const std::filesystem::path& f : {target, target / "log", target / "Lumaport 3"})
    if (::mkdir(f.c_str(), 0755) != 0 || ::chmod(f.c_str(), 0755) != 0) return false;
  return true;
}

bool targetUnchanged(const std::filesystem::path& target) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(target)) names.insert(entry.path().filename().string());
  if (names != std::set<std::string>{"log", "Lumaport 3"}) return false;
  for (const std::filesystem::path& f : {target, target / "log", target / "Lumaport 3"}) {
    struct stat st {};
    if (::lstat(f.c_str(), &st) != 0 || st.st_uid != 0 || st.st_gid != 0 || (st.st_mode & 07777) != 0755)
      return false;
  }
  return true;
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

// A member moved a group folder away, put a link to a folder of root's in its place and took every
// set-aside name it could foresee. The install moves the link aside under a name the member could
// not foresee and makes the folder anew; where the link cannot be moved (its folder read-only
// here), the install names it, exits 1 and does no work below it. Either way the folder the link
// names keeps its entries, owner and mode.
TEST(InstallProgram, ALinkAtAGroupFolderNeverLeadsTheInstallOutside) {
  if (::geteuid() != 0) GTEST_SKIP() << "the install gives the group folders their owner only as root";
  const char* bin = std::getenv("LP_TEST_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  const std::string install = std::string(bin) + "/lumaport-install";
  struct Case {
    const char* folder;  // below the relocation root
    bool readOnly;       // the folder holding the link cannot be changed
    int exitCode;
  };
  static constexpr Case kCases[] = {
      {"machine/videos/Lumaport", false, 0},
      {"machine/appdata/Orvane Corporation", false, 0},
      {"machine/appdata/Orvane Corporation/Lumaport 3", false, 0},
      {"machine/videos/Lumaport", true, 1},
      {"machine/appdata/Orvane Corporation", true, 1},
      {"machine/appdata/Orvane Corporation/Lumaport 3", true, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.folder) + (c.readOnly ? ", its folder read-only" : ""));
    TempFolder outside;
    // The relocation root lies on a file system of the child's own, gone with it.
    const std::filesystem::path root = outside.path() / "root", err = outside.path() / "install.err";
    const std::filesystem::path planted = root / c.folder, target = root / "target";
    const std::filesystem::path holder = planted.parent_path();
    const int status = waitChild(forkChild([&] {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mkdir(root.c_str(), 0755) != 0 || ::mount("tmpfs", root.c_str(), "tmpfs", 0, "mode=0755") != 0)
        return 77;
      ::setenv("LUMAPORT_ROOT", root.c_str(), 1);
      if (runInstallFromChild(install, err) != 0) return 1;
      if (!makeTarget(target) || ::rename(planted.c_str(), (planted.string() + ".moved").c_str()) != 0 ||
          ::symlink(target.c_str(), planted.c_str()) != 0 || !takeForeseeableSetAsideNames(planted))
        return 2;
      if (c.readOnly && (::mount(holder.c_str(), holder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                         ::mount(nullptr, holder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0))
        return 77;
      const int installed = runInstallFromChild(install, err);
      if (installed != c.exitCode) return 10 + installed;
      if (!targetUnchanged(target)) return 3;
      struct stat st {};
      return ::lstat(planted.c_str(), &st) == 0 && S_ISLNK(st.st_mode) == c.readOnly ? 0 : 4;
    }));
    if (status == 77) GTEST_SKIP() << "no private mount namespace here (unshare or mount refused)";
    EXPECT_EQ(status, 0) << "1, 2: the set-up failed; 10 + the install's exit code when it was not "
                         << c.exitCode << "; 3: the linked folder changed; 4: the link was "
                         << (c.readOnly ? "moved" : "left");
    const std::string said = textOf(err);
    EXPECT_NE(said.find(planted.string() + (c.readOnly ? " aside" : " was not the install's; moved a link of root to")),
              std::string::npos)
        << said;
  }
}

}  // namespace
}  // namespace lp::test
