// The length a clip lists is what its conversion keeps: clocks that start late, damaged header
// figures and pictures that begin long after the sound.
#include "movie_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace cliptest;

namespace {

constexpr int kClipMs = 3000;
constexpr int64_t kSecondMs = 1000;

// The clip, its clock starting at offsetMs.
ClipSpec clipFrom(const char* container, int64_t offsetMs) {
  ClipSpec spec = clipIn(container, kClipMs);
  spec.offsetMs = offsetMs;
  return spec;
}

// Pictures stamped lateMs after the sound, which starts at 0.
ClipSpec picturesLate(const char* container, int64_t lateMs) {
  ClipSpec spec = clipIn(container, kClipMs);
  spec.jumpAtMs = 0;
  spec.jumpMs = lateMs;
  return spec;
}

// The clip in movie fragments, as a camera writing live leaves it.
ClipSpec fragmented() {
  ClipSpec spec = clipIn("mp4", kClipMs);
  spec.fragmented = true;
  return spec;
}

const std::string kFfmpeg = "/usr/bin/ffmpeg";

// Makes the listed clip from the one made by the fixture; false when it cannot.
using Remake = std::function<bool(const fs::path& made, const fs::path& clip)>;

// A copy of the made clip, damaged in place.
Remake damaged(std::function<bool(const fs::path&)> damage) {
  return [damage](const fs::path& made, const fs::path& clip) { return fs::copy_file(made, clip) && damage(clip); };
}

// A copy of the made TS whose every time stamp is random, drawn from seed.
Remake randomClock(unsigned seed) {
  return damaged([seed](const fs::path& p) { return randomizeTsClock(p, seed); });
}

// The clip cut short at 40 % of its bytes, as a copy ended early leaves it.
bool cutShort(const fs::path& made, const fs::path& clip) {
  return fs::copy_file(made, clip) && (fs::resize_file(clip, fs::file_size(made) * 2 / 5), true);
}

// A TS recording re-muxed into Matroska keeping its times, as `ffmpeg -copyts` does.
bool copytsRemux(const fs::path& ts, const fs::path& mkv) {
  const int pid = lp::test::startProgram(
      kFfmpeg, {"-nostdin", "-v", "error", "-y", "-copyts", "-i", ts.string(), "-c", "copy", mkv.string()}, false);
  return lp::test::finishProgram(pid) == 0 && fs::exists(mkv);
}

// The clip cut at 1 s without re-encoding, as `ffmpeg -ss 1 -c copy` does: the pictures before the
// cut stay in the file, marked to be dropped by its edit list.
bool cutAtOneSecond(const fs::path& made, const fs::path& clip) {
  const int pid = lp::test::startProgram(
      kFfmpeg, {"-nostdin", "-v", "error", "-y", "-ss", "1", "-i", made.string(), "-c", "copy", clip.string()}, false);
  return lp::test::finishProgram(pid) == 0 && fs::exists(clip);
}
// One second longer than the listed clips, its only key frame the first.
ClipSpec longerWithOneKeyFrame() {
  ClipSpec spec = clipIn("mp4", kClipMs + 1000);
  spec.gop = 250;
  return spec;
}

}  // namespace

// Each clip is accepted, lists about its 3 s (never its clock's offset nor a damaged header's
// figure, nor a clip cut short its whole length) and converts whole to what it lists, within two
// source frames.
TEST(MovieLength, ListedLengthIsWhatConverts) {
  MovieEnv env;
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    ClipSpec spec;
    Remake remake;  // from the clip made to spec; none: that clip itself
  } cases[] = {
      {"cut at 1 s by its edit list.mp4", longerWithOneKeyFrame(), cutAtOneSecond},
      {"offset 10000 s.mp4", clipFrom("mp4", 10000 * kSecondMs), {}},
      {"offset 10000 s.mkv", clipFrom("matroska", 10000 * kSecondMs), {}},
      {"offset 100000 s.mkv", clipFrom("matroska", 100000 * kSecondMs), {}},
      {"offset 10^9 s.mkv", clipFrom("matroska", 1000000000 * kSecondMs), {}},
      {"offset 9223372036850 s.mkv", clipFrom("matroska", 9223372036850 * kSecondMs), {}},
      {"copyts remux.mkv", clipFrom("mpegts", 30000 * kSecondMs), copytsRemux},
      {"mvhd time scale 0.mp4", clipIn("mp4", kClipMs), damaged([](const fs::path& p) { return setMp4MovieHeader(p, 0, 3000); })},
      {"mvhd duration 2^32-1.mp4", clipIn("mp4", kClipMs),
       damaged([](const fs::path& p) { return setMp4MovieHeader(p, 1000, 0xFFFFFFFF); })},
      {"fragment sample durations 2^32-1.mp4", fragmented(),
       damaged([](const fs::path& p) { return setMp4FragmentSampleDurations(p, 0xFFFFFFFF); })},
      {"play duration 2^63.wmv", clipIn("asf", kClipMs), damaged([](const fs::path& p) { return setAsfPlayDuration(p, 1ull << 63); })},
      {"Duration NaN.mkv", clipIn("matroska", kClipMs), damaged([=](const fs::path& p) { return setMatroskaDuration(p, nan); })},
      {"Duration inf.mkv", clipIn("matroska", kClipMs), damaged([=](const fs::path& p) { return setMatroskaDuration(p, inf); })},
      {"Duration -inf.mkv", clipIn("matroska", kClipMs), damaged([=](const fs::path& p) { return setMatroskaDuration(p, -inf); })},
      {"Duration 1e300.mkv", clipIn("matroska", kClipMs), damaged([=](const fs::path& p) { return setMatroskaDuration(p, 1e300); })},
      {"Duration -1e300.mkv", clipIn("matroska", kClipMs), damaged([=](const fs::path& p) { return setMatroskaDuration(p, -1e300); })},
      {"random PTS 1.ts", clipIn("mpegts", kClipMs), randomClock(1)},
      {"random PTS 7.ts", clipIn("mpegts", kClipMs), randomClock(7)},
      {"cut short.wmv", clipIn("asf", kClipMs * 5 / 2), cutShort},
      {"cut short.mkv", clipIn("matroska", kClipMs * 5 / 2), cutShort},
      {"pictures 100 s late.wmv", picturesLate("asf", 100 * kSecondMs), {}},
      {"pictures 100 s late.ts", picturesLate("mpegts", 100 * kSecondMs), {}},
      {"pictures 100 s late.mkv", picturesLate("matroska", 100 * kSecondMs), {}},
      {"pictures 2^31 ms late.wmv", picturesLate("asf", 1ll << 31), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path src = env.clip(c.remake ? std::string("made ") + c.name : c.name, c.spec);
    ASSERT_TRUE(fs::exists(src));
    if (c.remake) {
      const fs::path made = src;
      src = env.clips / c.name;
      // The re-mux needs the command line; without it that case is left out, as elsewhere.
      if (c.spec.offsetMs > 0 && !fs::exists(kFfmpeg)) {
        std::printf("no ffmpeg command line: %s left out\n", c.name);
        continue;
      }
      ASSERT_TRUE(c.remake(made, src));
    }
    EXPECT_EQ(Movie::IsSupport(src.c_str()), 0);
    MovieMetaData md;
    EXPECT_EQ(Movie::GetMovieMetaData(src.c_str(), &md), 0);
    EXPECT_NEAR(md.duration, kClipMs, 300);
    const fs::path out = convertAt(env, src, 3);
    TrackInfo t;
    if (out.empty() || !readTracks(out, t)) {
      ADD_FAILURE() << "no output";
      continue;
    }
    EXPECT_EQ(t.audioTracks, 1);
    EXPECT_NEAR((double)t.videoDurationMs, md.duration, 2 * 1000.0 / 25);
    fs::remove(out);
  }
}
