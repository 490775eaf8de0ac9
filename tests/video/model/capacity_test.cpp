/*
 * Tests how the space a batch needs on the target is counted and shown. Sources are summed into
 * bytes, a reserve is added, and the result is turned into percentages, pixel columns of a bar and
 * MiB texts. The last test checks CapacityNeedCache, which keeps a total across calls, against one
 * built afresh after each kind of change it must notice, and checks that it counts from read clip
 * facts rather than from the files.
 */
#include "video/model/capacity.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "clip_fixture.h"
#include "fileprops/FileInfo.h"
#include "settings/settings_store.h"
#include "test_support.h"
#include "video_model_support.h"

namespace {

namespace fs = std::filesystem;
using namespace lp::video;

constexpr double kMiB = 1048576.0;

// A converted source carries no size. A copied one gets an optional size, where nullopt stands for
// a file that could not be opened.
CapacitySource converted(int64_t restMs, int64_t fileTimeMs) { return {restMs, fileTimeMs, true, std::nullopt}; }
CapacitySource copied(int64_t restMs, int64_t fileTimeMs, std::optional<int64_t> size) {
  return {restMs, fileTimeMs, false, size};
}

// 60,000 ms at 800 kbps is 100 bytes per ms, so 6,000,000, plus 10,000 per source that counts. 807
// kbps is cut to 100 whole bytes per ms, so 100,000 + 10,000. A copy takes its share, 500,000 +
// 10,000, or its whole size when it has no length. An unopenable copy adds nothing. Only converted
// sources make the reserve due.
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
  // The first argument is the free bytes: 400 free of 1000 is 60% used. A size of 0 gives 0.
  EXPECT_DOUBLE_EQ(UsedPercent(400, 1000), 60);
  EXPECT_DOUBLE_EQ(UsedPercent(400, 0), 0);
  EXPECT_DOUBLE_EQ(NeedPercent(250, 1000), 25);
  EXPECT_DOUBLE_EQ(NeedPercent(0.5, 1000), 0);  // no whole byte
  EXPECT_DOUBLE_EQ(NeedPercent(250, 0), 0);
}

// Between columns 10 and 110, 60% used ends at 70 and a 40% need ends at 110. The flag is set when
// the need reaches the edge. At 39.9 it stops at 109, since 109.9 is cut. A used value of -1 draws
// no used part, so the need starts at the left edge.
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

// The kept need after each change it must notice equals a count made afresh, and it is counted
// from what was kept of each clip: files that change or go afterwards change nothing until they
// are read again.
TEST(Capacity, KeptNeedEqualsCountingAfresh) {
  // The file never read has properties but no kept facts, and the third element names it.
  lp::test::ScopedRoot root;
  lp::test::TempFolder tmp;
  fileprops::CFileInfo info;
  KeptClipFacts facts;
  SetTranscodeAll(1);  // no device at drive 0: MP4 sources are copied, so their sizes count
  const fs::path a = tmp.path() / "a.mp4", b = tmp.path() / "b.mp4", c = tmp.path() / "c.mp4",
                 never = tmp.path() / "never read.mp4";
  lp::test::writeTextFile(a, std::string(100000, 'a'));
  lp::test::writeTextFile(b, std::string(200000, 'b'));
  lp::test::writeTextFile(c, std::string(400000, 'c'));
  lp::test::writeTextFile(never, std::string(800000, 'n'));
  const auto read = [&](const fs::path& path) {
    ClipFacts clip;
    Movie::ReadClip(path.c_str(), &clip, 0, 0, 0);
    facts.put(path.string(), clip);
  };
  for (const fs::path& path : {a, b, c, never}) {
    info.SetFileTime(path.string(), 60000);
    info.SetFileRestTime(path.string(), 30000);
  }
  for (const fs::path& path : {a, b, c}) read(path);
  // The list's elements: the kept need keys what it counted by element.
  struct Element {
    QString name;
    bool selected = true;
  };
  std::array<Element, 3> elements{{{QString::fromStdString(a.string())},
                                   {QString::fromStdString(b.string())},
                                   {QString::fromStdString(never.string())}}};
  // The test bumps this on every edit of the elements, so the cache is given a number that tells
  // it the selection changed.
  uint64_t selectionChanges = 1;
  const auto selected = [&](std::vector<SelectedSource>& sources) {
    for (const Element& element : elements)
      if (element.selected) sources.push_back({&element, &element.name});
  };
  const auto select = [&](size_t index, bool on) {
    elements[index].selected = on;
    ++selectionChanges;
  };
  CapacityNeedCache kept;
  // keptBytes reuses one cache across calls, while freshBytes builds a new one each time and is
  // the reference.
  const auto keptBytes = [&] { return kept.need(info, facts, 0, selectionChanges, selected).bytes; };
  const auto freshBytes = [&] { return CapacityNeedCache().need(info, facts, 0, selectionChanges, selected).bytes; };
  ASSERT_EQ(keptBytes(), freshBytes());

  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"a file grows and is read again",
       [&] {
         // The appended bytes count only because the clip is read again and its new facts are
         // kept.
         std::ofstream(a, std::ios::app) << std::string(50000, 'x');
         read(a);
       }},
      {"a clip's read is forgotten", [&] { facts.erase(b.string()); }},
      {"a property changes", [&] { info.SetFileRestTime(a.string(), 60000); }},
      {"an element is deselected", [&] { select(0, false); }},
      {"an element counted before is selected again", [&] { select(0, true); }},
      {"every element is deselected",
       [&] {
         for (size_t i = 0; i < elements.size(); ++i) select(i, false);
       }},
      {"every element is selected", [&] {
         for (size_t i = 0; i < elements.size(); ++i) select(i, true);
       }},
      {"an element takes another file's name",
       [&] {
         // Element 0 now names c, which was read, so c's kept facts replace a's in the total.
         elements[0].name = QString::fromStdString(c.string());
         ++selectionChanges;
       }},
      {"a setting changes", [] { SetTranscodeAll(0); }},
  };
  for (const auto& c : cases) {
    const double before = keptBytes();
    c.change();
    const double after = freshBytes();
    EXPECT_NE(after, before) << c.what;
    EXPECT_EQ(keptBytes(), after) << c.what;
  }
  SetTranscodeAll(1);
  const double before = keptBytes();
  // Neither c nor the never-read file is read again, so neither change reaches the totals.
  fs::remove(c);
  std::ofstream(never, std::ios::app) << "more";
  EXPECT_EQ(keptBytes(), before) << "the files themselves are not looked at";
  EXPECT_EQ(freshBytes(), before);
}

}  // namespace
