// PlayQuench: keeps the desktop from opening a folder window or a prompt when a medium arrives
// while it runs, and gives the user back exactly their own AutoPlay settings when it ends, or,
// after a run that did not end cleanly, when the next run ends.
#pragma once

#include "autoplay/autoplay_settings.h"
#include "autoplay/medium_arrivals.h"
#include "platform/named_object.h"

#include <filesystem>
#include <memory>

namespace lp::autoplay {

// How often the drive table is asked for arrivals.
constexpr int kArrivalPollMs = 500;

// The values to give back, saved before the first change (per-user application data).
std::filesystem::path savedValuesFile();

// One run. Several runs of one user share the work: the first saves the user's values, the
// last gives them back; in between the values stay quiet.
class PlayQuench {
 public:
  // settings null: the desktop has no AutoPlay settings; nothing is ever written.
  explicit PlayQuench(AutoPlaySettings* settings);
  ~PlayQuench();
  PlayQuench(const PlayQuench&) = delete;
  PlayQuench& operator=(const PlayQuench&) = delete;

  // Registers the run and makes AutoPlay quiet, after saving the user's values when no saved
  // values exist yet (saved values found at start are kept: a run before did not end cleanly).
  void start();
  // A medium arrived: values changed behind our back are made quiet again.
  void mediumArrived();
  // Unregisters the run; the last run gives the saved values back and then removes them.
  // Exit code: 0, or 1 when the values could not be given back (they stay saved for the next
  // start).
  int finish();

  // false: makes the keys that differ quiet ("take no action"); true: gives the saved values
  // back. False when a write was refused (said on standard error).
  bool SetLegacyAutorunHandler(bool restore);

 private:
  bool makeQuiet();
  bool restoreSaved();

  AutoPlaySettings* settings_;
  std::unique_ptr<NamedMutex> instance_;  // held for the whole run: others see us alive
  bool started_ = false;                  // start() took part; finish() has work to do
  bool saved_ = false;                    // the values to give back are on disk
};

// Runs PlayQuench in an event loop until stopFd becomes readable (the signals that end the
// program), polling arrivals every kArrivalPollMs. Returns finish()'s exit code.
int runPlayQuench(PlayQuench& quench, MediumArrivals& arrivals, int stopFd);

// The program: SIGTERM, SIGINT and SIGHUP end it through the event loop.
int playQuenchMain(int argc, char** argv);

}  // namespace lp::autoplay
