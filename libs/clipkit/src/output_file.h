// The files a conversion or a division creates. Each is opened once, by us: exclusively, never
// through a link, in a folder held by descriptor, and written only through that descriptor. The
// finished file takes its name without ever replacing something we did not create, so a link or
// a FIFO planted in a shared save folder is never written through nor replaced. Built into both
// sides of the library: the start reserves, the run in the media module writes and commits.
#pragma once

#include "clipkit/left_output.h"
#include "platform/fd.h"

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

namespace clipkit {

namespace fs = std::filesystem;

// Device and inode: tells whether a name still holds the file we opened.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool valid() const { return ino != 0; }
};

// A save folder below the shared videos folder is reached step by step from its root, each
// folder of the shared-names table checked to be the install's: a member who put a folder of its
// own in place of the shared save folder could otherwise remove and replace others' videos.
// refusal (when given) receives why a folder that exists was refused (said once as well); errno
// is kept.
lp::Fd openFolder(const fs::path& folder, std::string* refusal = nullptr);

class OutputFiles {
 public:
  // "<folder>/<prefix><nnnn>.MP4" at the first number whose name and ".tmp" are both free (a
  // dangling link or a FIFO takes a name too), in the folder held (opened by openFolder, path
  // folderPath). We create both; the reservation stays locked as long as this object lives, so
  // the reservations a killed run left (empty, ours, unlocked) are told apart and removed from
  // the folder first. Null when no name is free or the folder is not held.
  static std::shared_ptr<OutputFiles> reserve(lp::Fd held, const fs::path& folderPath, const char* prefix);
  // The temporary beside a placeholder the caller made (division): "<target>.tmp", or
  // "<target>.part" when the target itself ends in ".tmp". The placeholder must be an empty
  // file of ours (of any owner where the file system keeps none), or missing; it is locked while
  // the data is written. Null when that fails.
  static std::shared_ptr<OutputFiles> beside(const fs::path& target);
  // The same in a folder already held (target: its path, or its name in that folder).
  static std::shared_ptr<OutputFiles> beside(lp::Fd folder, const fs::path& target);

  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;
  ~OutputFiles();

  const fs::path& output() const { return output_; }
  const fs::path& temporary() const { return temporary_; }
  int fd() const { return data_.get(); }  // the temporary, open for writing
  int folder() const { return folder_.get(); }  // the folder both names lie in

  // Flushes the data to the disk and puts it under the output name: swapped in one step with the
  // reservation (or placeholder), which is then removed; never replacing anything else. False
  // (nothing replaced, nothing lost that was not ours) when that cannot be done.
  bool commit();
  bool committed() const { return committed_; }
  // Why commit failed: MOVIE_DRP_UNSAFE_RENAME when the file system offers no rename here that
  // is sure not to replace another account's file, else MOVIE_DRP_FAILED.
  int commitError() const;
  // Why commit failed where the shared-folder check refused the save folder it opened again (a
  // member exchanged it meanwhile): the folder and its repair; empty otherwise.
  const std::string& refusal() const { return refusal_; }
  // The names and what they hold, for a journal that outlives a killed run.
  OutputClaim claim() const;
  // Removes the names that still hold what we created: the data, our reservation.
  void discard();

 private:
  OutputFiles() = default;
  bool exchange();
  // Whether the folder held still stands under its name (a refusal of the gate noted where not).
  bool standsAtItsName();
  bool renameNoReplace(int folder, const char* from, const char* to);

  lp::Fd folder_;
  fs::path output_, temporary_;
  lp::Fd data_;         // the temporary
  lp::Fd placeholder_;  // our reservation or the caller's placeholder, locked; may be none
  FileId dataId_, placeholderId_;
  bool ownPlaceholder_ = false;  // we created it (a reservation): discard removes it
  bool committed_ = false;
  bool listedByPath_ = false;  // the caller lists the output by its path, not through the folder
  bool unsafeRename_ = false;  // commit refused: no safe rename on this file system here
  std::string refusal_;
};

}  // namespace clipkit
