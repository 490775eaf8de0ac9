// What tests control in the feed downloader: host names resolved to addresses of the test's
// choosing (as curl's --resolve does), so a name that leads to this machine can be shown without
// touching the machine's name service.
// Not for production use.
#pragma once

#include <string>
#include <vector>

namespace lp::feeds::testing {

// "host:port:address" entries for the downloads started afterwards; empty restores the name
// service alone.
void setResolveEntries(const std::vector<std::string>& entries);

}  // namespace lp::feeds::testing
