#include "platform/accounts.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace lp {

namespace {

// A database entry's text can be of any length; beyond this the entry is taken as damaged.
constexpr size_t kMaxEntryBuffer = size_t(1) << 24;

// Calls one of the reentrant lookups (getpwuid_r, getgrnam_r, …) with a buffer that doubles
// while the entry does not fit. Found with *result set, Missing, or Unreadable.
template <typename Entry, typename Call>
Lookup lookUp(Entry& entry, std::vector<char>& buffer, Call call) {
  size_t size = 1024;
  for (;;) {
    buffer.resize(size);
    Entry* found = nullptr;
    const int error = call(&entry, buffer.data(), buffer.size(), &found);
    if (error == 0) return found ? Lookup::Found : Lookup::Missing;
    if (error != ERANGE || size >= kMaxEntryBuffer) return Lookup::Unreadable;
    size *= 2;
  }
}

Lookup accountOf(uid_t uid, passwd& pw, std::vector<char>& buffer) {
  return lookUp(pw, buffer, [uid](passwd* e, char* b, size_t n, passwd** r) {
    return ::getpwuid_r(uid, e, b, n, r);
  });
}

}  // namespace

Lookup groupIdOf(const std::string& name, gid_t& gid) {
  group gr{};
  std::vector<char> buffer;
  const Lookup result = lookUp(gr, buffer, [&name](group* e, char* b, size_t n, group** r) {
    return ::getgrnam_r(name.c_str(), e, b, n, r);
  });
  if (result == Lookup::Found) gid = gr.gr_gid;
  return result;
}

bool accountInGroup(uid_t uid, gid_t wanted) {
  passwd pw{};
  std::vector<char> buffer;
  if (accountOf(uid, pw, buffer) != Lookup::Found) return false;
  if (pw.pw_gid == wanted) return true;
  int n = 64;
  std::vector<gid_t> groups(n);
  if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) {
    groups.resize(n);
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) return false;
  }
  groups.resize(n);
  return std::find(groups.begin(), groups.end(), wanted) != groups.end();
}

std::string accountName(uid_t uid) {
  passwd pw{};
  std::vector<char> buffer;
  if (accountOf(uid, pw, buffer) == Lookup::Found && pw.pw_name && *pw.pw_name) return pw.pw_name;
  return "uid " + std::to_string(uid);
}

}  // namespace lp
