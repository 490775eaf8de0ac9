#include "platform/unix_socket.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The umask most sessions run with, for the life of the object.
class UsualUmask {
 public:
  UsualUmask() : old_(::umask(022)) {}
  ~UsualUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

unsigned modeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(UnixSocket, SocketGetsItsModeWhateverTheUmask) {
  lp::test::TempFolder folder;
  UsualUmask umask;
  for (unsigned mode : {0600u, 0660u, 0666u}) {
    SCOPED_TRACE(mode);
    const std::string path = (folder.path() / "s.sock").string();
    auto listener = lp::listenUnixSocket(path, mode);
    ASSERT_TRUE(listener);
    EXPECT_EQ(modeOf(path), mode);
    listener.reset();
    ::unlink(path.c_str());
  }
}

// Only a real folder of ours that no one else may write holds a socket; a missing one is
// made private.
TEST(UnixSocket, RefusesFoldersOthersCouldChange) {
  lp::test::TempFolder folder;
  const fs::path shared = folder.path() / "shared";
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  const fs::path link = folder.path() / "link";
  fs::create_directory_symlink(folder.path(), link);
  for (const fs::path& place : {shared, link}) {
    SCOPED_TRACE(place);
    errno = 0;
    EXPECT_FALSE(lp::listenUnixSocket((place / "s.sock").string(), 0600));
    EXPECT_EQ(errno, EACCES);
  }
  const fs::path fresh = folder.path() / "a" / "b";
  EXPECT_TRUE(lp::listenUnixSocket((fresh / "s.sock").string(), 0600));
  EXPECT_EQ(modeOf(fresh), 0700u);
}

// A dead listener's socket is replaced, anything else under the name stays.
TEST(UnixSocket, ReplacesOnlyALeftSocket) {
  lp::test::TempFolder folder;
  const std::string path = (folder.path() / "s.sock").string();
  auto dead = lp::listenUnixSocket(path, 0600);
  ASSERT_TRUE(dead);
  dead.reset();
  EXPECT_TRUE(lp::listenUnixSocket(path, 0600));

  const std::string file = (folder.path() / "f.sock").string();
  lp::test::writeTextFile(file, "keep");
  errno = 0;
  EXPECT_FALSE(lp::listenUnixSocket(file, 0600));
  EXPECT_EQ(errno, EEXIST);
  std::ifstream in(file);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");
}

// A socket path longer than an address holds (a long TMPDIR or home) still listens, takes
// callers and replaces a dead listener's socket; a name too long even beside its folder's
// descriptor is refused.
TEST(UnixSocket, LongPathsGoThroughTheFolder) {
  lp::test::TempFolder folder;
  const fs::path deep = folder.path() / std::string(150, 'd') / std::string(60, 'e');
  const std::string path = (deep / "s.sock").string();
  ASSERT_GT(path.size(), sizeof(sockaddr_un::sun_path));
  UsualUmask umask;
  auto dead = lp::listenUnixSocket(path, 0666);
  ASSERT_TRUE(dead) << std::strerror(errno);
  EXPECT_EQ(modeOf(path), 0666u);
  dead.reset();
  auto listener = lp::listenUnixSocket(path, 0600);
  ASSERT_TRUE(listener) << std::strerror(errno);
  EXPECT_EQ(modeOf(path), 0600u);
  lp::Fd caller(lp::connectUnixSocket(path));
  ASSERT_TRUE(caller.valid()) << std::strerror(errno);
  lp::Fd accepted(::accept4(listener->socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted.valid());
  ASSERT_EQ(::write(caller.get(), "x", 1), 1);
  char byte = 0;
  EXPECT_EQ(::read(accepted.get(), &byte, 1), 1);
  EXPECT_EQ(byte, 'x');

  errno = 0;
  EXPECT_FALSE(lp::listenUnixSocket((deep / std::string(100, 'n')).string(), 0600));
  EXPECT_EQ(errno, ENAMETOOLONG);
}

// A process that keeps swapping a link to an outside file in under the socket's name, while
// sockets are made there with a mode wider than the umask: the outside file never changes.
TEST(UnixSocket, LinkSwappedInAfterBindChangesNothingOutside) {
  lp::test::TempFolder folder;
  const fs::path outside = folder.path() / "outside";
  lp::test::writeTextFile(outside, "root's file");
  ::chmod(outside.c_str(), 0600);
  const fs::path sockets = folder.path() / "sockets";
  fs::create_directory(sockets, folder.path());
  ::chmod(sockets.c_str(), 0700);
  const fs::path path = sockets / "s.sock";
  const int swapper = lp::test::forkChild([&] {
    const fs::path staged = sockets / "staged";
    for (;;) {
      ::symlink(outside.c_str(), staged.c_str());
      ::rename(staged.c_str(), path.c_str());
    }
    return 0;
  });
  UsualUmask umask;
  int listened = 0;
  for (int i = 0; i < 2000; ++i) {
    if (lp::listenUnixSocket(path.string(), 0666)) ++listened;
    ::unlink(path.c_str());
  }
  ::kill(swapper, SIGKILL);
  lp::test::waitChild(swapper);
  EXPECT_EQ(modeOf(outside), 0600u);
  EXPECT_GT(listened, 0);
}

}  // namespace
