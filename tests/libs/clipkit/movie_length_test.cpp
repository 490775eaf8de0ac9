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

// The clip in movie fragments, one a key frame every gop pictures, as a camera writing live
// leaves it.
ClipSpec fragmented(int gop = ClipSpec{}.gop) {
  ClipSpec spec = clipIn("mp4", kClipMs);
  spec.fragmented = true;
  spec.gop = gop;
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

// The clip whose fragments' run, header and track default sample durations of the track (0:
// of every track; the pictures are track 1) are all duration.
Remake fragmentDurations(uint32_t duration, uint32_t track = 0) {
  return [=](const fs::path& made, const fs::path& clip) {
    if (!fs::copy_file(made, clip)) return false;
    // The runs give their samples' durations only where they differ from the defaults.
    setMp4FragmentSampleDurations(clip, duration, track);
    return setMp4FragmentDefaultDurations(clip, duration, track);
  };
}
const Remake maxFragmentDefaults = fragmentDurations(0xFFFFFFFF);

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
// H.264 as an encoder's default key frame interval leaves a short clip: one key frame, B-frames.
ClipSpec oneKeyFrameIn(const char* container) {
  ClipSpec spec = clipIn(container, kClipMs);
  spec.gop = 250;
  spec.x264Preset = "veryfast";
  spec.sceneCuts = false;
  return spec;
}

// The clip re-muxed as a live recorder leaves Matroska, as `ffmpeg -c copy -live 1` does: no
// Duration, no cues.
bool liveRemux(const fs::path& made, const fs::path& mkv) {
  const int pid = lp::test::startProgram(
      kFfmpeg, {"-nostdin", "-v", "error", "-y", "-i", made.string(), "-c", "copy", "-live", "1", mkv.string()}, false);
  return lp::test::finishProgram(pid) == 0 && fs::exists(mkv);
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
    int support = 0;  // IsSupport's answer: the clip is refused where it is not 0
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
      // Every picture a clock jump from the last; the reader marks most of each fragment after
      // the first, the last fragment (3, 5 or 15 pictures) whole, to discard.
      {"fragment sample and default durations 2^32-1.mp4", fragmented(), maxFragmentDefaults},
      {"fragments of 7, sample and default durations 2^32-1.mp4", fragmented(7), maxFragmentDefaults},
      {"fragments of 30, sample and default durations 2^32-1.mp4", fragmented(30), maxFragmentDefaults},
      // Durations the fragments contradict, the pictures' times standing still or going back
      // where a fragment begins: damaged.
      {"fragment durations of the pictures alone 2^32-1.mp4", fragmented(), fragmentDurations(0xFFFFFFFF, 1), 12},
      {"fragment durations 65536.mp4", fragmented(), fragmentDurations(65536), 12},
      {"fragment durations 0.mp4", fragmented(), fragmentDurations(0), 12},
      {"play duration 2^63.wmv", clipIn("asf", kClipMs), damaged([](const fs::path& p) { return setAsfPlayDuration(p, 1ull << 63); })},
      {"Duration NaN.mkv", clipIn("matroska", kClipMs), damaged([=](const fs::path& p) { return setMatroskaDuration(p, nan); })},
      {"Duration inf.mkv", clipIn("matroska", kClipMs), damaged([=](const fs::path& p) { return setMatroskaDuration(p, inf); })},
      {"Duration -inf.mkv", clipIn("matroska", kClipMs), damaged([=](const fs::path& p) { return setMatroskaDuration(p, -inf); })},
      {"Duration 1e300.mkv", clipIn("matroska", kClipMs), damaged([=](const fs::path& p) { return setMatroskaDuration(p, 1e300); })},
      {"Duration -1e300.mkv", clipIn("matroska", kClipMs), damaged([=](const fs::path& p) { return setMatroskaDuration(p, -1e300); })},
      {"H.264 one key frame, Duration NaN.mkv", oneKeyFrameIn("matroska"), damaged([=](const fs::path& p) { return setMatroskaDuration(p, nan); })},
      {"H.264 one key frame, Duration inf.mkv", oneKeyFrameIn("matroska"), damaged([=](const fs::path& p) { return setMatroskaDuration(p, inf); })},
      {"H.264 one key frame, Duration -inf.mkv", oneKeyFrameIn("matroska"), damaged([=](const fs::path& p) { return setMatroskaDuration(p, -inf); })},
      {"H.264 one key frame, Duration 1e300.mkv", oneKeyFrameIn("matroska"), damaged([=](const fs::path& p) { return setMatroskaDuration(p, 1e300); })},
      {"H.264 one key frame, Duration -1e300.mkv", oneKeyFrameIn("matroska"), damaged([=](const fs::path& p) { return setMatroskaDuration(p, -1e300); })},
      {"live recorder, H.264 one key frame.mkv", oneKeyFrameIn("mp4"), liveRemux},
      {"live recorder.mkv", clipIn("mp4", kClipMs), liveRemux},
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
    EXPECT_EQ(Movie::IsSupport(src.c_str()), c.support);
    if (c.support) continue;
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

namespace {

// Pictures of kLateClipMs (64 x 48 at 10 fps; MPEG-2 knows no rate below 24) that begin gapMs after
// the sound, which starts at 0 and lasts soundMs.
constexpr int kLateClipMs = 2000;

ClipSpec lateClip(const char* container, const char* videoCodec, int64_t gapMs, int soundMs) {
  ClipSpec spec = picturesLate(container, gapMs);
  spec.videoCodec = videoCodec;
  if (std::string(container) == "mpegts") spec.audioCodec = "mp2";
  spec.durationMs = kLateClipMs;
  spec.soundMs = soundMs;
  spec.width = 64;
  spec.height = 48;
  spec.fps = spec.gop = std::string(videoCodec) == "mpeg2video" ? 25 : 10;
  return spec;
}

}  // namespace

// Pictures that begin long after the sound, whatever the gap, the sound's length, the container
// and the codec: the clip is accepted (by IsSupport and by the page's read), lists the pictures'
// span from the first picture, and converts to what it lists within two frames.
TEST(MovieLength, LatePicturesListWhatConverts) {
  MovieEnv env;
  const struct {
    const char* name;
    const char* container;
    const char* videoCodec;
    const char* x264Preset;
    int gop;  // 0: a key frame a second
    bool noEditList = false;
  } kinds[] = {
      {"H.264.mkv", "matroska", "libx264", "ultrafast", 0},
      // As an encoder's default key frame interval leaves a short clip: its cues name one picture.
      {"H.264 B-frames, one key frame.mkv", "matroska", "libx264", "veryfast", 250},
      {"MPEG-4.mkv", "matroska", "mpeg4", nullptr, 0},
      {"MPEG-2.ts", "mpegts", "mpeg2video", nullptr, 0},
      {"H.264.mp4", "mp4", "libx264", "ultrafast", 0},
      {"H.264, no edit list.mov", "mov", "libx264", "ultrafast", 0, true},
      {"H.264.flv", "flv", "libx264", "ultrafast", 0},
      {"WMV.wmv", "asf", "wmv2", nullptr, 0},
  };
  for (const auto& kind : kinds)
    for (const int gapS : {12, 16, 30, 100})
      for (const bool soundLonger : {true, false}) {
        const int64_t gapMs = gapS * kSecondMs;
        // Longer: the sound runs into the pictures; shorter: it ends before they begin.
        const int soundMs = (int)(soundLonger ? gapMs + kLateClipMs / 2 : gapMs / 2);
        const std::string name = "pictures " + std::to_string(gapS) + " s late, sound " +
                                 std::to_string(soundMs / 1000) + " s, " + kind.name;
        SCOPED_TRACE(name);
        ClipSpec spec = lateClip(kind.container, kind.videoCodec, gapMs, soundMs);
        if (kind.x264Preset) spec.x264Preset = kind.x264Preset;
        spec.noEditList = kind.noEditList;
        if (kind.gop) {
          spec.gop = kind.gop;
          spec.sceneCuts = false;
        }
        const fs::path src = env.clip(name, spec);
        ASSERT_TRUE(fs::exists(src));
        EXPECT_EQ(Movie::IsSupport(src.c_str()), 0);
        ClipFacts facts;
        Movie::ReadClip(src.c_str(), &facts, 80, 60, 10000);
        EXPECT_EQ(facts.support, 0);
        EXPECT_EQ(facts.metaDataResult, 0);
        const int listedMs = facts.metaData.duration;
        const double twoFramesMs = 2 * 1000.0 / spec.fps;
        // Without an edit list the first picture is stored at 0 and held until the next: over
        // running sound it is shown that long, over none the pictures begin with the next.
        const int64_t shownMs = kind.noEditList && soundLonger ? gapMs + kLateClipMs : kLateClipMs;
        EXPECT_NEAR(listedMs, shownMs, twoFramesMs);
        const fs::path out = convertAt(env, src, 3);
        TrackInfo t;
        if (out.empty() || !readTracks(out, t)) {
          ADD_FAILURE() << "no output";
          continue;
        }
        EXPECT_NEAR((double)t.videoDurationMs, listedMs, twoFramesMs);
        fs::remove(out);
        fs::remove(src);
      }
}
