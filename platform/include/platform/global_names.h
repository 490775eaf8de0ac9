// The suite's fixed machine-wide ("Global\") lock names, in one list. The install makes the
// lock files of each name itself, owned by root, so no user can plant a file under one of
// them and keep everybody else from creating or opening it. A program that adds a fixed
// "Global\" name adds it here.
#pragma once

#include <string_view>

namespace lp {

enum class GlobalLockScope {
  Shared,    // every user takes it: files root-owned 0644 in the machine lock folder
  RootOnly,  // only root's programs take it: files in the root-only lock folder (0700)
};

struct GlobalLockName {
  std::string_view name;
  GlobalLockScope scope;
};

// Serialises root's changes to the service manager among the suite's programs.
inline constexpr const char* kScmLockName = "Global\\Lumaport SCM_LOCK@orvane.example";
// Held while FeedTray runs.
inline constexpr const char* kFeedTrayRunningName = "Global\\LP RSS Auto Update";
// Held while the recording monitor's tray converter runs.
inline constexpr const char* kMceMonitorRunningName = "Global\\LP MCE Monitor";
// Guards the Media Center recording queue (ConvTask.txt) between the host and LpMceTray.
inline constexpr const char* kMceTaskLockName = "Global\\LpMCE Task Lock";
// Guards TVOutPut.ini between the TV converters and the main program's reader.
inline constexpr const char* kRecordedFileLockName = "Global\\Orvane Lumaport Get Recorded file";
// Held by whichever TV converter (LpMceTray, LpKzMon) converts: one conversion at a time.
inline constexpr const char* kRecConvertingName = "Global\\Lumaport Rec Converting Mutex";
// Held while LpKzMon's recording monitor runs.
inline constexpr const char* kKorvoMonitorRunningName =
    "Global\\Orvane Lumaport Korvo Zone recording monitor service runnning Mutex";

inline constexpr GlobalLockName kGlobalLockNames[] = {
    {kScmLockName, GlobalLockScope::RootOnly},
    {kFeedTrayRunningName, GlobalLockScope::Shared},
    {kMceMonitorRunningName, GlobalLockScope::Shared},
    {kMceTaskLockName, GlobalLockScope::Shared},
    {kRecordedFileLockName, GlobalLockScope::Shared},
    {kRecConvertingName, GlobalLockScope::Shared},
    {kKorvoMonitorRunningName, GlobalLockScope::Shared},
};

// The scope of a listed name; Shared for any other "Global\" name.
constexpr GlobalLockScope globalLockScope(std::string_view name) {
  for (const GlobalLockName& entry : kGlobalLockNames)
    if (entry.name == name) return entry.scope;
  return GlobalLockScope::Shared;
}

}  // namespace lp
