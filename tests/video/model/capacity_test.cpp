#include "video/model/capacity.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "clip_fixture.h"
#include "test_support.h"
#include "video_model_support.h"

namespace {

namespace fs = std::filesystem;
using namespace lp::video;

constexpr double kMiB = 1048576.0;

CapacitySource converted(int64_t restMs, int64_t fileTimeMs) { return {restMs, fileTimeMs, true, std::nullopt}; }
CapacitySource copied(int64_t restMs, int64_t fileTimeMs, std::optional<int64_t> size) {
  return {restMs, fileTimeMs, false, size};
}

TEST(Capacity, SourcesNeedTheirRestAtTheProfileRateOrTheirShareOfTheFile) {
  struct Case {
    const char* what;
    std::vector<CapacitySource> sources;
    int64_t kbps;
    double bytes;
    bool reserveDue;
  } cases[] = {
      {"converted whole", {converted(60000, 60000)}, 800, 6010000, true},
      {"converted half: half the bytes", {converted(30000, 60000)}, 800, 3010000, true},
      {"rate in whole bytes per ms", {converted(1000, 1000)}, 807, 110000, true},
      {"copied, half left", {copied(30000, 60000, 1000000)}, 800, 510000, false},
      {"copied without a length", {copied(0, 0, 1000000)}, 800, 1010000, false},
      {"copy that cannot be opened", {copied(60000, 60000, std::nullopt)}, 800, 0, false},
      {"one of each, as a batch start counts them", {converted(60000, 60000), copied(60000, 60000, 1000000)}, 800,
       7020000, true},
  };
  for (const Case& c : cases) {
    const CapacityNeed need = SumCapacityNeed(c.sources, c.kbps);
    EXPECT_DOUBLE_EQ(need.bytes, c.bytes) << c.what;
    EXPECT_EQ(need.anyConverted, c.reserveDue) << c.what;
  }
}

TEST(Capacity, ReserveIsFivePercentOfTheVolumeAtMostAHundredMebibytesAndNoneWithoutNeed) {
  struct Case {
    double volumeMiB, pending, reserveMiB;
  } cases[] = {{1000, 1, 50}, {4000, 1, 100}, {2000, 1, 100}, {1000, 0, 0}};
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(TargetReserveBytes(c.volumeMiB * kMiB, c.pending), c.reserveMiB * kMiB) << c.volumeMiB;
}

TEST(Capacity, SharesOfTheVolume) {
  EXPECT_DOUBLE_EQ(UsedPercent(400, 1000), 60);
  EXPECT_DOUBLE_EQ(UsedPercent(400, 0), 0);
  EXPECT_DOUBLE_EQ(NeedPercent(250, 1000), 25);
  EXPECT_DOUBLE_EQ(NeedPercent(0.5, 1000), 0);  // no whole byte
  EXPECT_DOUBLE_EQ(NeedPercent(250, 0), 0);
}

TEST(Capacity, BarPartsInPixelColumns) {
  struct Case {
    const char* what;
    double used, need;
    CapacityBarLayout layout;
  } cases[] = {
      {"60 and 40 fill it: red", 60, 40, {10, 70, 70, 110, true}},
      {"60 and 39.9: orange", 60, 39.9, {10, 70, 70, 109, false}},
      {"a need wider than the room stops at the edge", 60, 70, {10, 70, 70, 110, true}},
      {"nothing needed", 25, 0, {10, 35, 35, 35, false}},
      {"unknown use draws no used part", -1, 10, {10, 10, 10, 20, false}},
      {"a full device has no room for the need", 100, 5, {10, 110, 110, 110, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(LayOutCapacityBar(10, 110, c.used, c.need), c.layout) << c.what;
}

TEST(Capacity, TextsInMebibytesWithTwoDecimals) {
  lp::test::loadProductStrings();
  const CapacityTexts texts = MakeCapacityTexts(1000 * kMiB, 123.456 * kMiB, 0.5 * kMiB);
  EXPECT_EQ(texts.size, QStringLiteral("1000.00 MB"));
  EXPECT_EQ(texts.free, QStringLiteral("123.46 MB"));
  EXPECT_EQ(texts.need, QStringLiteral("0.50 MB"));
  EXPECT_EQ(texts.sizeTitle, lp::resString(14036));
  EXPECT_FALSE(texts.needTitle.isEmpty());
}

TEST(Capacity, ProbesAreKeptWhileSizeAndModificationTimeStay) {
  lp::test::TempFolder tmp;
  const fs::path clip = tmp.path() / "clip.mp4";
  ASSERT_TRUE(cliptest::makeClip(clip, {}));
  const SourceKind real = ProbeSourceKind(clip.string());
  ASSERT_GE(real.kind, 2);

  // A file of the clip's size that is no video, probed once.
  const fs::path file = tmp.path() / "file.mp4";
  lp::test::writeTextFile(file, std::string(fs::file_size(clip), 'x'));
  SourceKindCache cache;
  EXPECT_LT(cache.probe(file.string()).kind, 2);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  // The clip's bytes under the same size and time: the kept answer.
  fs::copy_file(clip, file, fs::copy_options::overwrite_existing);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_LT(cache.probe(file.string()).kind, 2);

  // A new modification time: probed again.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  EXPECT_EQ(cache.probe(file.string()).kind, real.kind);
  EXPECT_EQ(cache.probe(clip.string()).kbps, real.kbps);
}

}  // namespace
