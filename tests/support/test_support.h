// Helpers every test binary shares.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QUrl>

namespace lp::test {

// The "file:" URL of a path given as its bytes, as a file manager writes it in a drop: "%XX" for
// every byte that is no plain text.
QUrl fileUrlOfBytes(const std::string& path);

// Points LUMAPORT_ROOT at a fresh temporary folder for the life of the object (and back
// after), so each test has its own stores, folders, locks and sockets.
class ScopedRoot {
 public:
  ScopedRoot();
  ~ScopedRoot();
  const std::filesystem::path& path() const { return root_; }

 private:
  std::filesystem::path root_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// A fresh temporary folder removed with the object.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes text to file, making its folders first.
void writeTextFile(const std::filesystem::path& file, const std::string& text);

// A card at E: ("CARD") on the folder "E" made below folder, as the process's only drive; its
// root. The test puts the process's table back (DriveTable::setProcessTable(nullptr)).
std::filesystem::path installCard(const std::filesystem::path& folder);

// The source tree the test run was given (LP_SOURCE_DIR); empty when unset.
std::string sourceFolder();
// Makes the test build's "LumaportRes" the program's bundle unless one is set already (the shared
// test main releases it after the run). False when the run was not told where the build and the
// sources are.
bool useProgramBundle();

// A 32 MiB exFAT image mounted through FUSE (exfat-fuse) on a loop device at folder/mnt for the
// life of the object. By default owned by this account and not writable by others, as a card is
// mounted for its user; options are the mount's own (-o), empty for exfat-fuse's defaults (every
// entry 0777, the mounting account's). Needs root, mkfs.exfat, mount.exfat-fuse and a free loop
// device; skipReason() says what was missing (empty when mounted).
class ScopedFuseExfat {
 public:
  explicit ScopedFuseExfat(const std::filesystem::path& folder);
  ScopedFuseExfat(const std::filesystem::path& folder, const std::string& options);
  ~ScopedFuseExfat();
  const std::filesystem::path& root() const { return mount_; }
  const std::string& skipReason() const { return skipReason_; }

 private:
  std::filesystem::path mount_;
  std::string loop_;
  std::string skipReason_;
};

// Gives this process (and every process it starts) a private mount namespace in which /etc is an
// overlay whose changes live in memory only, so groups and accounts a test adds (a relocated
// install run as root makes the suite's group, as the real one does) leave the machine's account
// files as they were, even when the process is killed. Call it before any thread starts: a
// namespace is a thread's own. Needs root; false when this machine allows no such mount.
bool usePrivateAccountFiles();

// Runs fn in a forked child and returns the child's pid; the child exits with fn's result.
int forkChild(const std::function<int()>& fn);
// Waits for a child; its exit status, or 128 + signal.
int waitChild(int pid);

// Accounts a test running as root acts as: a member of the suite's group that is not the suite's
// user (nobody's uid), and an account outside the group (daemon's uid).
inline constexpr uid_t kMemberUid = 65534;
inline constexpr uid_t kOutsiderUid = 1;
// Makes this (forked) process the account uid, with the suite's group as its only supplementary
// group when member, with none otherwise; false when it cannot.
bool becomeAccount(uid_t uid, bool member);
// Runs fn in a forked child as that account; its exit status (90 when it could not become it).
int asAccount(uid_t uid, bool member, const std::function<int()>& fn);

// A child forked before the test starts threads of its own, and held at a gate until open():
// a process forked while another of its threads holds a lock (a server thread inside the
// sanitizer's allocator, say) inherits the lock taken and may hang on it for ever.
class GatedChild {
 public:
  explicit GatedChild(const std::function<int()>& fn);
  ~GatedChild();  // a child never let through ends without running fn
  GatedChild(const GatedChild&) = delete;
  GatedChild& operator=(const GatedChild&) = delete;
  void open();  // lets the child run fn
  int wait();   // its exit status, as waitChild
 private:
  int pid_ = -1;
  int gate_ = -1;  // write end of the pipe the child waits on
};

// Another process that takes something (a lock) with take and holds it until the object goes,
// the test process ends or a minute has passed.
class HoldingChild {
 public:
  explicit HoldingChild(const std::function<bool()>& take);
  ~HoldingChild();
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;
  bool holding() const { return holding_; }  // take succeeded
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int release_ = -1;  // write end of the pipe the child waits on
  bool holding_ = false;
};

// Another process's transaction on a settings store file (sql "BEGIN EXCLUSIVE", or a reader's
// "BEGIN; SELECT count(*) FROM keys;"), held until the object goes.
std::unique_ptr<HoldingChild> holdStoreTransaction(const std::filesystem::path& store, const std::string& sql);
// Runs sql on a settings store file through a connection of its own and closes it (a test plants
// a fault so: a trigger that refuses one write, say); false when it fails.
bool runOnStore(const std::filesystem::path& store, const std::string& sql);

// A FIFO at file that hands bytes (a photo, say) to every reader that waits for a writer, for
// the object's life. Code that opens it without waiting and refuses it reads nothing; code
// that waits on the open gets the bytes and shows it by what it makes of them, so a test of
// the refusal fails by its result, never by a time, and never hangs. Bytes that do not fit the
// pipe's buffer (64 KiB) are dropped.
class ServingFifo {
 public:
  ServingFifo(const std::filesystem::path& file, std::string bytes);
  ~ServingFifo();
  ServingFifo(const ServingFifo&) = delete;
  ServingFifo& operator=(const ServingFifo&) = delete;

 private:
  void serve();

  std::filesystem::path file_;
  std::string bytes_;
  std::atomic<bool> stop_{false};
  std::thread server_;
};

// True while process pid has file open.
bool hasOpen(int pid, const std::filesystem::path& file);

// Starts program with args as its own process, without a display when display is false
// (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM left out); stderr goes to errFile when given.
int startProgram(const std::string& program, const std::vector<std::string>& args,
                 bool display = true, const std::string& errFile = {});
// The exit status of a started program, or -1 when it still runs after milliseconds.
int finishProgram(int pid, int milliseconds = 60000);
// Polls done every 10 ms; its last answer after milliseconds.
bool waitUntil(const std::function<bool()>& done, int milliseconds = 60000);

// What this process writes to stderr while the object lives, in a file the test reads as it goes.
class StderrToFile {
 public:
  explicit StderrToFile(const std::filesystem::path& file);
  ~StderrToFile();
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;
  std::string text() const;

 private:
  std::filesystem::path file_;
  int saved_ = -1;
};

}  // namespace lp::test
