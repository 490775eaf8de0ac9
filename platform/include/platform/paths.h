// Where every store, folder, lock and socket of the suite lives.
// One environment variable, LUMAPORT_ROOT, moves all of them below one directory.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lp::paths {

using Path = std::filesystem::path;

// The relocation root from LUMAPORT_ROOT, or empty when the suite uses the real system places.
Path relocationRoot();

// Per-user folders (XDG under the real home, or below <root>/home when relocated).
Path home();
Path videos();       // "My Videos"
Path pictures();     // "My Pictures"
Path documents();    // "My Documents"
Path appData();      // per-user application data of the suite (…/lumaport)
// Per-user temporary folder of the suite. In the shared temporary folder it is made private
// here; when another account holds its name, every process of the account uses
// <cache home>/lumaport/tmp instead.
Path temp();
// Per-user runtime folder: session-local locks and sockets. Without XDG_RUNTIME_DIR it is
// <cache home>/lumaport/run-<host>, never a name in a folder every account writes. A program
// that cannot have it (not a private folder of the account) ends with a message.
Path runtime();
// XDG autostart folder (start-up shortcuts), where the desktop reads them: the real one even
// when relocated.
Path autostart();
Path commonAutostart();  // every user's start-up shortcuts (/etc/xdg/autostart)

// Machine-wide folders shared by the members of the group "lumaport" (mode 2770).
Path commonVideos();
Path commonAppData();
Path commonDocuments();
Path machineLocks();    // "Global\" named objects (mode 1777)
Path machineRootLocks();  // "Global\" names only root takes (root's own, mode 0700)
Path machineRuntime();  // sockets of system services

// Registry stores.
Path userStoreFile();     // HKEY_CURRENT_USER
Path machineStoreFile();  // HKEY_LOCAL_MACHINE (HKEY_CLASSES_ROOT is inside it)

// Folder of the running program's executable, and the installed data folder next to it
// (stage files "Clipwright/Data", skin images "Data_Image", resource bundles).
Path programFolder();
Path programDataFolder();

// Creates a folder and its parents with the given mode for the folders it makes.
// Returns false (and leaves errno) when it cannot.
bool ensureFolder(const Path& folder, unsigned mode = 0700);

// For a folder of ours inside a folder every account writes (/tmp, a volume's top), where
// anyone may have taken the name first or planted a link there: makes it with mode 0700, or
// accepts an existing one only when it is a real folder owned by us (others' access is taken
// away). False otherwise, with errno EACCES when the name belongs to something else.
bool ensureOwnPrivateFolder(const Path& folder);

// Where the desktop's default applications come from (XDG MIME applications), never
// relocated: every mimeapps.list (the desktop-specific ones of XDG_CURRENT_DESKTOP too) of the
// config folders and of the data folders' applications folders, those folders themselves (their
// .desktop entries) and their mimeinfo.cache.
std::vector<Path> desktopAssociationPaths();

// The per-user name the saved lists use ("NoUser" when there is none).
std::string userName();

}  // namespace lp::paths
