// The installation step that makes the suite's machine-wide folders.
#pragma once

#include <filesystem>
#include <functional>

namespace lp::install {

// What a step does about an entry at a shared folder's name that is not the install's (another
// owner, a link, a file).
enum class Repair {
  SetAside,  // the install: moves it aside as "<name>.set-aside-<UTC time>-<random>" and makes the
             // folder anew. What the rename moved must be the entry checked (device and inode):
             // an entry exchanged in meanwhile is put back and the name looked at again.
  Refuse,    // a program's start: leaves it and says how to repair it
};

// Makes the machine-wide folders of the shared-names table (platform/shared_names.h): common
// videos, application data and documents (group "lumaport", mode 2770; the save and log
// folders sticky, 3770: no account outside the group reads below them), the "Global\" lock
// folder (root:lumaport 0750) with the lock files of every lock name of the table (0640: only
// the group may open them), the root-only lock folder (0700, files 0600), the machine runtime
// folder and the machine store (folder 0755, file 0644, written by root only).
// It never acts by a path inside a folder others may write: it walks from the places' parents
// (root's own, the only folders it makes and opens by path) with O_NOFOLLOW|O_DIRECTORY, reaches
// every folder from the descriptor of its checked parent, makes folders with mkdirat, sets owner
// and mode through descriptors it opened itself, and makes and replaces lock files relative to
// their folder. A folder that cannot be prepared (a plant that cannot be set aside) stops the
// work below it, so nothing outside the install's own folders is made or changed.
// Run as root (on the real places or relocated) it also creates the group "lumaport" when
// missing and adds the account that called sudo (SUDO_USER) to it; the owner is root, or on a
// relocated install the owner of LUMAPORT_ROOT. A relocated install run by that owner gives no
// group: the lock folder and files are its own with no access for anyone else. On the real
// places as a normal user it makes what it may. On a relocated install, an account that is
// neither root nor the owner (a member's start) makes and repairs nothing: it checks the folders
// as the gate opens them (all but the root-only lock folder) and says only what is wrong.
// False, with a message on stderr, when a folder is missing and cannot be made, an entry is
// not the install's and repair is Refuse, or a folder changed under the install.
bool prepareMachineFolders(Repair repair = Repair::SetAside);

namespace testing {
// Runs hook with the path of every entry the install is about to set aside, after its check and
// before the rename (null: none), so that a test can exchange the name at that moment.
void beforeSetAside(std::function<void(const std::filesystem::path&)> hook);
}  // namespace testing

}  // namespace lp::install
