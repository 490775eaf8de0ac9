// PlayQuench's rules over a fake desktop: quiet while running, the user's own values after.
#include "autoplay/PlayQuench.h"

#include "fake_machine.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <map>
#include <set>

using lp::autoplay::kAutomountOpen;
using lp::autoplay::kAutorunNever;
using lp::autoplay::PlayQuench;
using lp::autoplay::savedValuesFile;

namespace {

// A third key beside the two named by PlayQuench; the tests expect it to keep its value through
// start and finish.
constexpr char kAutomount[] = "automount";

// In-memory settings: reads succeed only for keys present in values, and writes fail for keys in
// refused and otherwise create or overwrite. A test can thus change values behind PlayQuench's
// back and see what it writes.
class FakeAutoPlaySettings : public lp::autoplay::AutoPlaySettings {
 public:
  FakeAutoPlaySettings(bool autorunNever, bool automountOpen, bool automount)
      : values{{kAutorunNever, autorunNever}, {kAutomountOpen, automountOpen},
               {kAutomount, automount}} {}
  bool read(const std::string& key, bool& value) override {
    auto found = values.find(key);
    if (found == values.end()) return false;
    value = found->second;
    return true;
  }
  bool write(const std::string& key, bool value) override {
    if (refused.contains(key)) return false;
    values[key] = value;
    return true;
  }
  // The quiet state the tests expect while running: autorun set to never and automount-open off.
  // at() throws if either key is missing.
  bool quiet() const { return values.at(kAutorunNever) && !values.at(kAutomountOpen); }

  std::map<std::string, bool> values;
  std::set<std::string> refused;  // keys that are not writable
};

class FakeArrivals : public lp::autoplay::MediumArrivals {
 public:
  // Numbers the calls from 1 and hands each one to onPoll, which must be set before the first
  // poll.
  bool poll() override { return onPoll(++calls); }
  std::function<bool(int call)> onPoll;
  int calls = 0;
};

// Whether a saved-values file was left behind.
bool savedValuesExist() { return std::filesystem::exists(savedValuesFile()); }

TEST(PlayQuench, QuietWhileRunningAndExactlyTheStartingValuesAfter) {
  // All 16 combinations of the three starting values and of whether a medium arrives; e.g. (false,
  // true, true, arrival) must be quiet after start and must end equal to before, with no saved
  // file left.
  for (bool autorunNever : {false, true})
    for (bool automountOpen : {false, true})
      for (bool automount : {false, true})
        for (bool arrival : {false, true}) {
          SCOPED_TRACE(testing::Message() << "autorun-never " << autorunNever << ", automount-open "
                                          << automountOpen << ", automount " << automount
                                          << ", arrival " << arrival);
          lp::test::ScopedRoot root;
          FakeAutoPlaySettings desktop(autorunNever, automountOpen, automount);
          // Copied before start, so the comparison after finish is against the user's own values.
          const auto before = desktop.values;
          PlayQuench quench(&desktop);
          quench.start();
          EXPECT_TRUE(desktop.quiet());
          EXPECT_EQ(desktop.values[kAutomount], automount);
          if (arrival) quench.mediumArrived();
          EXPECT_TRUE(desktop.quiet());
          EXPECT_EQ(quench.finish(), 0);
          // finish must restore every key, kAutomount included, and remove the saved file.
          EXPECT_EQ(desktop.values, before);
          EXPECT_FALSE(savedValuesExist());
        }
}

TEST(PlayQuench, EventLoopMakesValuesChangedBackQuietAgainOnArrival) {
  lp::test::ScopedRoot root;
  FakeAutoPlaySettings desktop(false, true, true);
  const auto before = desktop.values;
  PlayQuench quench(&desktop);
  int stop[2];
  // stop[0] is given to runPlayQuench as its stop descriptor; writing any byte to stop[1] is how
  // the second poll ends the loop.
  ASSERT_EQ(pipe(stop), 0);
  bool quietAfterArrival = false;
  FakeArrivals arrivals;
  arrivals.onPoll = [&](int call) {
    if (call == 1) {  // the user turns a key back, then a card comes
      desktop.values[kAutomountOpen] = true;
      return true;
    }
    // Reached on the second poll, after the first poll's arrival was handled; whether the settings
    // are quiet is recorded before the loop is told to stop.
    quietAfterArrival = desktop.quiet();
    EXPECT_EQ(write(stop[1], "x", 1), 1);
    return false;
  };
  EXPECT_EQ(lp::autoplay::runPlayQuench(quench, arrivals, stop[0]), 0);
  EXPECT_TRUE(quietAfterArrival);
  // After the run, the values must equal those from before it.
  EXPECT_EQ(desktop.values, before);
  close(stop[0]);
  close(stop[1]);
}

TEST(PlayQuench, OnlyAMountedCardCountsAsArrival) {
  lp::test::ScopedRoot root;
  lp::test::FakeMachine machine;
  machine.addDisk("sda", 8, 0, false, 1000);
  // addDisk makes one partition at minor+1, so sda1 is 8:1; it is mounted before the table and the
  // arrivals are built.
  machine.mount("8:1", "system");
  lp::drives::DriveTable table(machine.sources);
  lp::autoplay::DriveTableArrivals arrivals(table);
  FakeAutoPlaySettings desktop(false, true, true);
  PlayQuench quench(&desktop);
  quench.start();

  struct Step {
    const char* name;
    std::function<void()> change;
    bool reapplies;
  };
  const std::vector<Step> steps = {
      {"fixed disk mounted",
       [&] { machine.addDisk("sdc", 8, 32, false, 100); machine.mount("8:33", "fixed"); }, false},
      {"reader without a card",
       [&] { machine.addDisk("sdb", 8, 16, true, 0); machine.mount("8:17", "empty"); }, false},
      {"card mounted",
       [&] { machine.addDisk("sdd", 8, 48, true, 100); machine.mount("8:49", "card"); }, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Reset before each step, so a true value afterwards can only come from mediumArrived writing
    // it again.
    desktop.values[kAutorunNever] = false;  // changed back behind PlayQuench's back
    step.change();
    // mediumArrived is called only when a poll reports an arrival, and it is expected to rewrite
    // the quiet values.
    if (arrivals.poll()) quench.mediumArrived();
    EXPECT_EQ(desktop.values[kAutorunNever], step.reapplies);
  }
  // A further poll with nothing new must not report the card again.
  EXPECT_FALSE(arrivals.poll());  // nothing changed since
  EXPECT_EQ(quench.finish(), 0);
}

TEST(PlayQuench, RefusedWritesAreReportedAndARefusedRestoreKeepsTheValuesForTheNextRun) {
  lp::test::ScopedRoot root;
  FakeAutoPlaySettings desktop(false, true, true);
  const auto before = desktop.values;
  {
    PlayQuench quench(&desktop);
    quench.start();
    // Refused only after start, so the quiet values were already written and saved; from now on
    // automount-open cannot change.
    desktop.refused = {kAutomountOpen};
    desktop.values[kAutorunNever] = false;
    // Automount-open is still false here, so only autorun-never differs and the refused key is
    // left alone.
    EXPECT_TRUE(quench.SetLegacyAutorunHandler(false));  // only the key that differs is written
    desktop.values[kAutomountOpen] = true;
    // Now the refused key differs, so its write fails and false is expected.
    EXPECT_FALSE(quench.SetLegacyAutorunHandler(false));
    desktop.values[kAutomountOpen] = false;
    // Put back to quiet by hand, so finish must write the starting true into the refused key; that
    // write fails, finish returns 1 and the saved file stays.
    EXPECT_EQ(quench.finish(), 1);
    EXPECT_TRUE(savedValuesExist());
  }
  desktop.refused.clear();
  PlayQuench next(&desktop);  // finds the leftover values and keeps them, not the quiet ones
  // Starting from the leftover file, the values after finish must match the first run's starting
  // ones, and the file must be gone.
  next.start();
  EXPECT_TRUE(desktop.quiet());
  EXPECT_EQ(next.finish(), 0);
  EXPECT_EQ(desktop.values, before);
  EXPECT_FALSE(savedValuesExist());
}

TEST(PlayQuench, WithoutSettingsNothingIsWritten) {
  lp::test::ScopedRoot root;
  // With null settings, start, mediumArrived and finish are expected to write nothing and leave no
  // saved file.
  PlayQuench quench(nullptr);
  quench.start();
  quench.mediumArrived();
  EXPECT_EQ(quench.finish(), 0);
  EXPECT_FALSE(savedValuesExist());
}

}  // namespace
