/*
 * Tests ConvRateTable, nine float slots of measured rates (ms of work per ms of length) that load
 * from and save to a file, and ProgressEstimator, which measures those rates from clocked ticks
 * and turns them into bar values, a percentage and a remaining time. A FakeClock stands in for
 * time, so each tick's elapsed time is set exactly. Slot 8 is the copy slot; the other slots are
 * chosen by the number given to Reset.
 */
#include "app_windows/progress_estimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>

#include "test_support.h"

namespace {

using lp::ConvRateTable;
using lp::ProgressEstimator;
namespace fs = std::filesystem;

// Starts at 1000 rather than 0; clock() captures this, so the FakeClock must outlive any estimator
// using it.
struct FakeClock {
  int64_t now = 1000;
  ProgressEstimator::Clock clock() {
    return [this] { return now; };
  }
};

// Writes exactly bytes bytes: floats are packed until the next would not fit, and the rest is
// zeros; {1, 2, 3} in 10 bytes keeps 1 and 2 and leaves bytes 8 and 9 zero.
void writeFloats(const fs::path& file, std::initializer_list<float> values, size_t bytes) {
  std::string data(bytes, '\0');
  size_t at = 0;
  for (float v : values) {
    if (at + sizeof v > bytes) break;
    std::memcpy(data.data() + at, &v, sizeof v);  // the test machines are little-endian
    at += sizeof v;
  }
  std::ofstream(file, std::ios::binary) << data;
}

TEST(ConvRateTable, LoadsAtMostNineSlotsAndOnlyUsableRates) {
  lp::test::TempFolder folder;
  const fs::path file = folder.path() / "lp_convrate.dat";
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::initializer_list<float> values;
    size_t bytes;
    std::array<float, 9> expected;
  } cases[] = {
      {"40 bytes", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 40, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"8 bytes", {1, 2}, 8, {1, 2}},
      {"10 bytes: whole slots only", {1, 2, 3}, 10, {1, 2}},
      {"not finite or negative", {nan, -1, INFINITY, 4}, 16, {0, 0, 0, 4}},
  };
  for (const Case& c : cases) {
    writeFloats(file, c.values, c.bytes);
    ConvRateTable table;
    table.Load(file);
    for (int slot = 0; slot < 9; ++slot) EXPECT_EQ(table.Get(slot), c.expected[slot]) << c.what << " slot " << slot;
  }
  // A link is not followed; a missing file is all zeros.
  writeFloats(folder.path() / "elsewhere", {7}, 4);
  fs::remove(file);
  // The link points at a file holding 7, yet the load reads 0.
  fs::create_symlink(folder.path() / "elsewhere", file);
  ConvRateTable table;
  table.Load(file);
  EXPECT_EQ(table.Get(0), 0);
  table.Load(folder.path() / "missing");
  EXPECT_EQ(table.Get(0), 0);
}

TEST(ConvRateTable, KeepsOnlyFinitePositiveRatesOfKnownSlots) {
  ConvRateTable table;
  table.Set(3, 2.5f);
  table.Set(ConvRateTable::kCopyIndex, 0.5f);
  // Slots 9 and -2 are outside the table; setting them changes nothing and getting them gives 0.
  table.Set(9, 1.0f);
  table.Set(-2, 1.0f);
  table.Set(4, 0.0f);
  table.Set(5, -1.0f);
  table.Set(6, std::numeric_limits<float>::infinity());
  EXPECT_EQ(table.Get(3), 2.5f);
  EXPECT_EQ(table.Get(8), 0.5f) << "copies share slot 8";
  EXPECT_EQ(table.Get(9), 0.0f);
  EXPECT_EQ(table.Get(-2), 0.0f);
  for (int slot : {4, 5, 6}) EXPECT_EQ(table.Get(slot), 0.0f);
}

TEST(ConvRateTable, SavesToTheSharedFolderAndReadsBack) {
  lp::test::ScopedRoot root;
  ConvRateTable table;
  table.Set(2, 1.25f);
  table.Set(ConvRateTable::kCopyIndex, 0.125f);
  const fs::path file = ConvRateTable::FilePath();
  EXPECT_EQ(file.filename(), "lp_convrate.dat");
  EXPECT_EQ(file.parent_path().filename(), "Lumaport 3");
  ASSERT_TRUE(table.Save(file));
  // Nine slots of 4 bytes each: 36 bytes.
  EXPECT_EQ(fs::file_size(file), 36u);
  ConvRateTable loaded;
  loaded.Load(file);
  EXPECT_EQ(loaded.Get(2), 1.25f);
  EXPECT_EQ(loaded.Get(8), 0.125f);
}

TEST(ProgressEstimator, RemainingTimeIsToldByItsSize) {
  using Kind = lp::RemainingParts::Kind;
  struct Case {
    int64_t ms;
    Kind kind;
    int64_t first, second;
  } cases[] = {
      {600001, Kind::Minutes, 10, 0},
      {600000, Kind::MinutesAndSeconds, 10, 0},
      {95000, Kind::MinutesAndSeconds, 1, 30},
      {60000, Kind::Seconds, 60, 0},
      {1500, Kind::Seconds, 1, 0},
  };
  for (const Case& c : cases) {
    const lp::RemainingParts parts = lp::SplitRemaining(c.ms);
    EXPECT_EQ(parts.kind, c.kind) << c.ms;
    EXPECT_EQ(parts.first, c.first) << c.ms;
    EXPECT_EQ(parts.second, c.second) << c.ms;
  }
}

TEST(ProgressEstimator, EstimatesAfterThreeSecondsOfMeasuredWork) {
  FakeClock clock;
  ProgressEstimator e(clock.clock());
  e.Reset(2);
  e.SetTotalLength(100000);
  e.SetConvertFlags({1});
  e.SetConvertTotal(100000);
  e.AnnounceFile();
  e.BeginFileProgress(100000, true);

  ProgressEstimator::Update u = e.UpdateRemainingTime(0);
  EXPECT_FALSE(u.remainingMs) << "the first tick only takes the start";
  EXPECT_EQ(e.Rates().Get(2), 0.0f);

  clock.now += 2000;  // half speed: 1,000 ms of video in 2,000 ms
  u = e.UpdateRemainingTime(1000);
  EXPECT_FALSE(u.remainingMs) << "not yet 3 s measured";
  // 2000 ms taken for 1000 ms of video gives a rate of 2.0.
  EXPECT_FLOAT_EQ(e.Rates().Get(2), 2.0f);
  EXPECT_EQ(u.percent, 1);
  // 1000 of 100000 ms is 1%, and 1000 / 100 = 10 units on both bars.
  EXPECT_EQ(*u.currentBar, 10);
  EXPECT_EQ(*u.batchBar, 10);

  clock.now += 2000;
  u = e.UpdateRemainingTime(2000);
  ASSERT_TRUE(u.remainingMs);
  // The 98000 ms of length left at a rate of 2.0 gives 196000 ms.
  EXPECT_EQ(*u.remainingMs, (100000 - 2000) * 2);
  EXPECT_EQ(e.Rates().Get(8), 0.0f) << "no copy was measured";

  clock.now += 500;  // shown at most once a second
  EXPECT_FALSE(e.UpdateRemainingTime(2200).remainingMs);
}

TEST(ProgressEstimator, TicksWithoutTimeOrLengthStoreNothing) {
  FakeClock clock;
  ProgressEstimator e(clock.clock());
  e.Reset(2);
  e.SetConvertFlags({1});
  e.AnnounceFile();
  e.BeginFileProgress(10000, true);
  e.UpdateRemainingTime(0);
  e.UpdateRemainingTime(0);  // no elapsed time
  clock.now += 5000;
  e.UpdateRemainingTime(0);  // no length done
  EXPECT_EQ(e.Rates().Get(2), 0.0f);

  ProgressEstimator outside(clock.clock());
  // 12 is above the highest slot, 8.
  outside.Reset(12);  // a quality outside the table reads and writes no slot
  outside.SetConvertFlags({1});
  outside.AnnounceFile();
  outside.BeginFileProgress(10000, true);
  outside.UpdateRemainingTime(0);
  clock.now += 5000;
  outside.UpdateRemainingTime(1000);
  for (int slot = 0; slot < 9; ++slot) EXPECT_EQ(outside.Rates().Get(slot), 0.0f);
}

TEST(ProgressEstimator, CopiesMeasureSlotEightOnly) {
  FakeClock clock;
  ProgressEstimator e(clock.clock());
  e.Reset(4);
  e.SetConvertFlags({0});
  e.SetCopyTotal(20000);
  e.AnnounceFile();
  e.BeginFileProgress(20000, false);
  e.UpdateRemainingTime(0);
  clock.now += 4000;
  const ProgressEstimator::Update u = e.UpdateRemainingTime(10000);
  // 4000 ms for 10000 ms copied gives 0.4; the flag 0 marks a copy, so slot 4 stays empty.
  EXPECT_FLOAT_EQ(e.Rates().Get(8), 0.4f);
  EXPECT_EQ(e.Rates().Get(4), 0.0f);
  ASSERT_TRUE(u.remainingMs);
  // The 10000 ms left at 0.4 gives 4000 ms.
  EXPECT_EQ(*u.remainingMs, 4000);
}

TEST(ProgressEstimator, FilesAnnouncedBeyondTheFlagsKeepTheLastFlag) {
  FakeClock clock;
  ProgressEstimator e(clock.clock());
  e.Reset(1);
  e.SetConvertFlags({0});  // one entry; the command-line dialog announces its pieces
  for (int piece = 0; piece < 3; ++piece) {
    e.AnnounceFile();
    e.BeginFileProgress(10000, false);
  }
  e.UpdateRemainingTime(0);
  clock.now += 1000;
  e.UpdateRemainingTime(1000);
  // The second and third pieces reuse the flag 0, so their time is a copy and fills slot 8 only.
  EXPECT_GT(e.Rates().Get(8), 0.0f);
  EXPECT_EQ(e.Rates().Get(1), 0.0f);
}

TEST(ProgressEstimator, ACopiedFileSeenFirstFillsItsBar) {
  FakeClock clock;
  ProgressEstimator e(clock.clock());
  e.Reset(2);
  e.SetConvertFlags({1, 0});
  e.AnnounceFile();
  e.BeginFileProgress(30000, true);
  e.UpdateRemainingTime(30000);
  e.AnnounceFile();
  e.BeginFileProgress(50000, false);
  const ProgressEstimator::Update u = e.UpdateRemainingTime(0);
  // The copied file's bar is full at once: 50000 / 100 = 500 units, while the batch bar keeps the
  // first file's 30000 / 100 = 300.
  EXPECT_EQ(*u.currentBar, 500);
  EXPECT_EQ(*u.batchBar, 300);
  EXPECT_EQ(u.percent, 100);
  EXPECT_FALSE(u.showPercent);
}

}  // namespace
