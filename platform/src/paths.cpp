#include "platform/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

namespace lp::paths {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

Path realHome() {
  std::string h = env("HOME");
  if (!h.empty()) return h;
  if (const passwd* pw = getpwuid(getuid())) return pw->pw_dir;
  return "/";
}

// An XDG base folder: the variable when it holds an absolute path, else the fallback.
Path xdg(const char* var, const Path& fallback) {
  std::string v = env(var);
  if (!v.empty() && v.front() == '/') return v;
  return fallback;
}

// A folder named in ~/.config/user-dirs.dirs (XDG_VIDEOS_DIR="$HOME/Videos"), else fallback.
Path userDir(const char* key, const char* fallbackName) {
  Path home = realHome();
  std::ifstream in(xdg("XDG_CONFIG_HOME", home / ".config") / "user-dirs.dirs");
  std::string line;
  const std::string prefix = std::string(key) + "=\"";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"')
      continue;
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    if (value == "$HOME") return home;
    if (value.rfind("$HOME/", 0) == 0) return home / value.substr(6);
    if (!value.empty() && value.front() == '/') return value;
  }
  return home / fallbackName;
}

Path cacheHome() { return xdg("XDG_CACHE_HOME", realHome() / ".cache"); }

// A folder of the account's own below its cache folder, made 0700 and checked. Programs cannot
// run without it (their single-instance locks and sockets live there), so when it cannot be
// had they end at once, saying why.
Path privateFolder(const std::string& name) {
  const Path folder = cacheHome() / "lumaport" / name;
  if (ensureFolder(folder.parent_path(), 0700) && ensureOwnPrivateFolder(folder)) return folder;
  const std::string why = std::strerror(errno);
  std::fprintf(stderr,
               "lumaport: the private folder %s cannot be used (%s); it must be a folder of "
               "this account. Set XDG_RUNTIME_DIR or mend the folder.\n",
               folder.c_str(), why.c_str());
  ::syslog(LOG_ERR, "the private folder %s cannot be used (%s); the program ends", folder.c_str(),
           why.c_str());
  std::_Exit(1);
}

const Path kMachineData = "/var/lib/lumaport";

Path machine(const char* sub) {
  Path root = relocationRoot();
  return root.empty() ? kMachineData / sub : root / "machine" / sub;
}

}  // namespace

Path relocationRoot() {
  std::string r = env("LUMAPORT_ROOT");
  if (r.empty()) return {};
  std::error_code ec;
  Path abs = std::filesystem::absolute(r, ec);
  return (ec ? Path(r) : abs).lexically_normal();
}

Path home() {
  Path root = relocationRoot();
  return root.empty() ? realHome() : root / "home";
}

Path videos() {
  Path root = relocationRoot();
  return root.empty() ? userDir("XDG_VIDEOS_DIR", "Videos") : home() / "Videos";
}

Path pictures() {
  Path root = relocationRoot();
  return root.empty() ? userDir("XDG_PICTURES_DIR", "Pictures") : home() / "Pictures";
}

Path documents() {
  Path root = relocationRoot();
  return root.empty() ? userDir("XDG_DOCUMENTS_DIR", "Documents") : home() / "Documents";
}

Path appData() {
  Path root = relocationRoot();
  if (!root.empty()) return home() / ".local/share/lumaport";
  return xdg("XDG_DATA_HOME", realHome() / ".local/share") / "lumaport";
}

Path temp() {
  Path root = relocationRoot();
  if (!root.empty()) return root / "tmp";
  std::string t = env("TMPDIR");
  Path base = (!t.empty() && t.front() == '/') ? Path(t) : Path("/tmp");
  Path folder = base / ("lumaport-" + std::to_string(getuid()));
  // The name in the shared folder is used only when it is a real folder of ours; when another
  // account holds it, every process of ours takes the same private folder instead.
  if (ensureOwnPrivateFolder(folder)) return folder;
  return privateFolder("tmp");
}

Path runtime() {
  Path root = relocationRoot();
  if (!root.empty()) return root / "run/user";
  std::string r = env("XDG_RUNTIME_DIR");
  if (!r.empty() && r.front() == '/') return Path(r) / "lumaport";
  // Without a session's runtime folder (su, cron, some remote logins) a name in the shared
  // temporary folder could be taken first by another account, and each process would go its
  // own way. The account's own cache folder cannot be; the host's name keeps two machines
  // that share a network home apart, as their locks and sockets must be.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = 0;
  std::string name = "run-";
  for (const char* c = host; *c; ++c)
    name += std::isalnum(static_cast<unsigned char>(*c)) || *c == '-' || *c == '.' ? *c : '_';
  return privateFolder(name);
}

Path autostart() {
  // Never relocated: a desktop reads start-up shortcuts only here.
  return xdg("XDG_CONFIG_HOME", realHome() / ".config") / "autostart";
}

Path commonAutostart() {
  Path root = relocationRoot();
  return root.empty() ? Path("/etc/xdg/autostart") : root / "machine/autostart";
}

Path commonVideos() { return machine("videos"); }
Path commonAppData() { return machine("appdata"); }
Path commonDocuments() { return machine("documents"); }
Path machineLocks() { return machine("locks"); }
Path machineRootLocks() { return machine("rootlocks"); }

Path machineRuntime() {
  Path root = relocationRoot();
  return root.empty() ? Path("/run/lumaport") : root / "machine/run";
}

Path userStoreFile() {
  Path root = relocationRoot();
  if (!root.empty()) return home() / ".config/lumaport/registry.db";
  return xdg("XDG_CONFIG_HOME", realHome() / ".config") / "lumaport/registry.db";
}

Path machineStoreFile() { return machine("registry") / "machine.db"; }

namespace {

// The absolute folders of a colon-separated XDG list, or the fallback list.
std::vector<Path> xdgList(const char* var, const char* fallback) {
  std::string list = env(var);
  if (list.empty()) list = fallback;
  std::vector<Path> folders;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(':', start), list.size());
    const std::string folder = list.substr(start, end - start);
    if (!folder.empty() && folder.front() == '/') folders.emplace_back(folder);
    start = end + 1;
  }
  return folders;
}

}  // namespace

std::vector<Path> desktopAssociationPaths() {
  std::vector<std::string> lists;
  std::string desktops = env("XDG_CURRENT_DESKTOP");
  for (char& c : desktops) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t start = 0;
  while (start < desktops.size()) {
    const size_t end = std::min(desktops.find(':', start), desktops.size());
    if (end > start) lists.push_back(desktops.substr(start, end - start) + "-mimeapps.list");
    start = end + 1;
  }
  lists.push_back("mimeapps.list");
  std::vector<Path> paths;
  std::vector<Path> config{xdg("XDG_CONFIG_HOME", realHome() / ".config")};
  for (Path& folder : xdgList("XDG_CONFIG_DIRS", "/etc/xdg")) config.push_back(std::move(folder));
  for (const Path& folder : config)
    for (const std::string& list : lists) paths.push_back(folder / list);
  std::vector<Path> data{xdg("XDG_DATA_HOME", realHome() / ".local/share")};
  for (Path& folder : xdgList("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) data.push_back(std::move(folder));
  for (const Path& folder : data) {
    const Path applications = folder / "applications";
    paths.push_back(applications);
    paths.push_back(applications / "mimeinfo.cache");
    for (const std::string& list : lists) paths.push_back(applications / list);
  }
  return paths;
}

Path programFolder() {
  std::error_code ec;
  Path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return exe.parent_path();
  Path cwd = std::filesystem::current_path(ec);
  return ec ? Path(".") : cwd;
}

Path programDataFolder() {
  if (std::string d = env("LP_PROGRAM_DATA"); !d.empty()) return d;
  return programFolder();
}

bool ensureFolder(const Path& folder, unsigned mode) {
  if (folder.empty()) return false;
  struct stat st {};
  if (stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  if (folder.has_parent_path() && folder.parent_path() != folder &&
      !ensureFolder(folder.parent_path(), mode))
    return false;
  if (mkdir(folder.c_str(), mode) == 0) {
    // mkdir applies the umask; the mode is set as asked through a descriptor of the folder, never
    // through the name, which another account may have replaced by a link meanwhile.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && fstat(fd, &st) == 0 && st.st_uid == geteuid()) fchmod(fd, mode);
    if (fd >= 0) close(fd);
    return true;
  }
  if (errno != EEXIST) return false;
  // Made meanwhile by another process, or a file of that name appeared.
  if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  errno = ENOTDIR;
  return false;
}

bool ensureOwnPrivateFolder(const Path& folder) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) errno = EACCES;
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (ok && st.st_uid != geteuid()) {
    errno = EACCES;
    ok = false;
  }
  ok = ok && ((st.st_mode & 077) == 0 || fchmod(fd, 0700) == 0);
  close(fd);
  return ok;
}

std::string userName() {
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
  return "NoUser";
}

}  // namespace lp::paths
