// What a conversion holds under its names while it runs, as a crash journal keeps it, and the
// clean-up after the run died: only what still provably is that run's own goes.
#pragma once

#include <sys/types.h>

#include <string>

namespace clipkit {

struct OutputClaim {
  std::string output;  // the final name: the empty reservation until the output is complete
  std::string data;    // the partial data beside it
  // Device and inodes of the reservation and of the data; 0 when not known (a journal written
  // before they were kept).
  dev_t device = 0;
  ino_t reservation = 0, partial = 0;
  bool operator==(const OutputClaim&) const = default;
};

// The claim of a final name whose identities are not known: the data name beside it.
OutputClaim claimOf(const std::string& output);

// Removes, after the run that made them died, the reservation while either name still holds
// it, empty and unlocked, and the data while its name still holds that file and no running
// conversion holds the number; a complete output is kept. Without identities an empty, unlocked
// file of ours with one name under the final name counts as the run's reservation (as a start
// into the folder treats abandoned reservations) and takes its data with it.
void removeLeftOutput(const OutputClaim& claim);

// Removes the output a stopped run kept, through its folder's descriptor: the final name and
// the data name each only while it still holds the data that run wrote (claim.partial), so a
// file someone put under either name since is left alone. Nothing without that identity.
void removeStoppedOutput(const OutputClaim& claim);

}  // namespace clipkit
