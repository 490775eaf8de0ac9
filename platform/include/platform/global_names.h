// The suite's fixed machine-wide ("Global\") lock names. Each is listed in the shared-names
// table (platform/shared_names.h), from which the install makes its lock files, owned by root,
// so no user can plant a file under one of them and keep everybody else from creating or
// opening it. A program that adds a fixed "Global\" name adds it here and to that table; a test
// finds any "Global\" name in the sources that the table lacks.
#pragma once

namespace lp {

// Serialises root's changes to the service manager among the suite's programs.
inline constexpr const char* kScmLockName = "Global\\Lumaport SCM_LOCK@orvane.example";
// Held while the main program runs: one main program per machine.
inline constexpr const char* kMainProgramName = "Global\\Lumaport 3 Global Mutex";
// Orders the main program's feed hand-over cycle against FeedTray's writers.
inline constexpr const char* kFeedCycleName = "Global\\Lumaport 3 AutoUpdateEvent";
// Held while FeedTray runs.
inline constexpr const char* kFeedTrayRunningName = "Global\\LP RSS Auto Update";
// Held while the recording monitor's tray converter runs.
inline constexpr const char* kMceMonitorRunningName = "Global\\LP MCE Monitor";
// Held while the Reelbox monitor (an outside program) runs.
inline constexpr const char* kReelboxMonitorRunningName = "Global\\LP Reelbox Monitor";
// Guards the Media Center recording queue (ConvTask.txt) between the host and LpMceTray.
inline constexpr const char* kMceTaskLockName = "Global\\LpMCE Task Lock";
// Guards TVOutPut.ini between the TV converters and the main program's reader.
inline constexpr const char* kRecordedFileLockName = "Global\\Orvane Lumaport Get Recorded file";
// Held by whichever TV converter (LpMceTray, LpKzMon) converts: one conversion at a time.
inline constexpr const char* kRecConvertingName = "Global\\Lumaport Rec Converting Mutex";
// Held while LpKzMon's recording monitor runs.
inline constexpr const char* kKorvoMonitorRunningName =
    "Global\\Orvane Lumaport Korvo Zone recording monitor service runnning Mutex";

}  // namespace lp
