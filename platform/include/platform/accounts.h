// Looking up accounts and groups in the system's databases. Every lookup grows its buffer
// while the database answers ERANGE, so a large group (thousands of members) reads whole
// instead of counting as unreadable.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace lp {

enum class Lookup {
  Found,
  Missing,     // the database was read and holds no such entry
  Unreadable,  // the database could not be read
};

// The id of a group by its name.
Lookup groupIdOf(const std::string& name, gid_t& gid);
// Whether the account of uid has the group as its primary or a supplementary group; false when
// the account database cannot tell.
bool accountInGroup(uid_t uid, gid_t group);
// The account's name for messages; "uid <n>" when it has none.
std::string accountName(uid_t uid);

}  // namespace lp
