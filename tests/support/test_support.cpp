#include "test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace lp::test {

namespace {
std::filesystem::path makeTempFolder(const char* pattern) {
  std::string tmpl = (std::filesystem::temp_directory_path() / pattern).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}
}  // namespace

ScopedRoot::ScopedRoot() : root_(makeTempFolder("lp-root-XXXXXX")) {
  if (const char* old = std::getenv("LUMAPORT_ROOT")) {
    previous_ = old;
    hadPrevious_ = true;
  }
  setenv("LUMAPORT_ROOT", root_.c_str(), 1);
}

ScopedRoot::~ScopedRoot() {
  if (hadPrevious_)
    setenv("LUMAPORT_ROOT", previous_.c_str(), 1);
  else
    unsetenv("LUMAPORT_ROOT");
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

TempFolder::TempFolder() : path_(makeTempFolder("lp-tmp-XXXXXX")) {}

TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void writeTextFile(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

int forkChild(const std::function<int()>& fn) {
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  return pid;
}

int waitChild(int pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace lp::test
