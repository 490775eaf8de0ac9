// The installation step that makes the suite's machine-wide folders.
#pragma once

namespace lp::install {

// Makes the machine-wide folders of the shared-names table (platform/shared_names.h): common
// videos, application data and documents (group "lumaport", mode 2775; the save and log
// folders sticky, 3775), the "Global\" lock folder (mode 1777) with the lock files of every
// lock name of the table (root's, 0644, replacing any a user planted when run as root), the root-only lock folder (0700), the machine runtime folder and the machine store
// (folder 0755, file 0644, written by root only).
// Run as root on the real system places, it also creates the group "lumaport" when missing
// and adds the account that called sudo (SUDO_USER) to it. As a normal user, or when
// LUMAPORT_ROOT relocates the suite, it makes what it may, with those modes where permitted.
// A folder of the table that is not the install's (another owner, a link, a file) is moved
// aside as "<name>.set-aside-<UTC time>" and made anew, never adopted.
// False, with a message on stderr, when a folder is missing and cannot be made.
bool prepareMachineFolders();

}  // namespace lp::install
