// The recording watch inside the Media Center host: the status sink, its sessions and the
// communicator that matches a recording's start and stop to its ".dvr-ms" file and queues the
// file once the recorder has let it go. The host reaches it only through media_status.h.
#pragma once

#include "mce_sink/media_status.h"

#include <chrono>
#include <functional>
#include <string>

namespace lp::mce {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;

// A stop is followed by this many looks at the recording's file, interval apart.
struct StopTiming {
  int tries = 20;
  std::chrono::milliseconds interval{250};
  // Runs on the stop's thread before each look, after the interval: tests step the recording's
  // writer there, so its progress between two looks does not hang on the scheduler.
  std::function<void()> beforeLook;
};

// True while LpMceTray runs (it holds the instance name).
bool IsMonitorRunning();
// Media Center's recording folder from the machine store; empty when missing or too long.
std::string ReadRecordPath();
// A queued path LpMceTray may convert: absolute, free of control characters, a regular file
// (not a link) directly in the recording folder, ending ".dvr-ms" in any letter case.
bool IsQueuedRecordingAcceptable(const std::string& path);

// A new sink (one reference) reading times from clock. Its last Release waits for the
// threads its stops started.
::mce::IMediaStatusSink* CreateStatusSink(Clock clock = std::chrono::system_clock::now,
                                          StopTiming timing = {});

// The library's class factory (never deleted) and its unload test: no sink, session or
// server lock alive.
::mce::IClassFactory* StatusSinkFactory();
bool CanUnload();

// The registration of the sink's class in HKEY_CLASSES_ROOT of the machine store (root's).
::mce::HRESULT RegisterStatusSink(const std::string& modulePath);
::mce::HRESULT UnregisterStatusSink();

}  // namespace lp::mce
