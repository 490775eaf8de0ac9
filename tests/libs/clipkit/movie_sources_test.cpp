// Sources of the kinds people bring: phone videos shown rotated, joined TV recordings, one-frame
// clips, pieces of long files.
#include "movie_test_support.h"

#include "fileprops/movie_settings_file.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <fstream>

using namespace cliptest;

namespace {

struct Rect {
  int x, y, w, h;
};

// The picture's place in a W x H frame when a shown w x h picture is letterboxed into it.
Rect activeArea(int w, int h, int W, int H) {
  if (w * H > h * W) {
    int ih = std::max(2, (int)std::lround((double)W * h / w / 2) * 2);
    return {0, (H - ih) / 2, W, ih};
  }
  int iw = std::max(2, (int)std::lround((double)H * w / h / 2) * 2);
  return {(W - iw) / 2, 0, iw, H};
}

// A box inside corner 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left of the area.
Rect cornerBox(const Rect& a, int corner) {
  int bw = a.w / 8, bh = a.h / 8;
  int x = corner == 1 || corner == 2 ? a.x + a.w - bw - 2 : a.x + 2;
  int y = corner >= 2 ? a.y + a.h - bh - 2 : a.y + 2;
  return {x, y, bw, bh};
}

// Mean of a bottom-up BGR DIB's blue channel in a box given top-down.
double dibMean(const std::vector<uint8_t>& bits, int width, int height, const Rect& r) {
  const int stride = (width * 3 + 3) & ~3;
  double sum = 0;
  for (int y = r.y; y < r.y + r.h; ++y)
    for (int x = r.x; x < r.x + r.w; ++x) sum += bits[(size_t)(height - 1 - y) * stride + x * 3];
  return sum / (r.w * r.h);
}

// Two MPEG-TS recordings joined byte for byte; the second's clock starts at secondOffsetMs.
fs::path joinedRecordings(MovieEnv& env, int secondOffsetMs) {
  ClipSpec first, second;
  first.container = second.container = "mpegts";
  second.offsetMs = secondOffsetMs;
  const std::string tag = std::to_string(secondOffsetMs);
  fs::path a = env.clip("first.ts", first), b = env.clip("second" + tag + ".ts", second);
  fs::path joined = env.clips / ("joined" + tag + ".ts");
  joinFiles(joined, {a, b});
  return joined;
}

// A clip whose clock jumps: from atMs on, the pictures (and with sound the sound) are stamped
// jumpMs later; ASF as WMV with WMA.
ClipSpec jumping(const char* container, int atMs, int64_t jumpMs, bool sound, int durationMs = 2000) {
  ClipSpec spec = clipIn(container, durationMs);
  spec.jumpAtMs = atMs;
  spec.jumpMs = jumpMs;
  spec.jumpSound = sound;
  return spec;
}

}  // namespace

// A phone video stored landscape with a display rotation converts upright, shaped as shown; its
// thumbnail is upright too, and the probes never let it reach a player as it is.
TEST(MovieSources, RotatedVideoComesOutUpright) {
  MovieEnv env;
  struct Case {
    int rotation;
    bool mirror;
    int markerCorner;  // where the stored top-left corner shows
  } cases[] = {{0, false, 0}, {90, false, 1}, {180, false, 2}, {270, false, 3}, {90, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation + (c.mirror ? 1000 : 0));
    ClipSpec spec;
    spec.width = 320;
    spec.height = 180;
    spec.durationMs = 600;
    spec.marker = true;
    spec.rotation = c.rotation;
    spec.mirror = c.mirror;
    fs::path src = env.clip("r" + std::to_string(c.rotation) + (c.mirror ? "m" : "") + ".mp4", spec);
    const bool turned = c.rotation % 180 != 0;
    const int shownW = turned ? 180 : 320, shownH = turned ? 320 : 180;

    Movie movie;
    RecordingOwner owner;
    auto p = pcBlock(env, 3, &owner);  // 320 x 240
    fs::path out = convert(movie, src, p, owner);
    ASSERT_FALSE(out.empty());
    TrackInfo t;
    ASSERT_TRUE(readTracks(out, t));
    EXPECT_EQ(t.width, 320);
    EXPECT_EQ(t.height, 240);
    Rect area = activeArea(shownW, shownH, 320, 240);
    for (int corner = 0; corner < 4; ++corner) {
      Rect b = cornerBox(area, corner);
      double luma = meanLuma(out, 0, b.x, b.y, b.w, b.h);
      if (corner == c.markerCorner) {
        EXPECT_LT(luma, 70) << corner;
      } else {
        EXPECT_GT(luma, 150) << corner;
      }
    }
    if (turned) {
      EXPECT_LT(meanLuma(out, 0, 0, 0, area.x - 4, 240), 30);  // bars left and right
    }
    EXPECT_EQ(Movie::IsMP4File2(out.c_str(), nullptr, nullptr, nullptr, nullptr), 3);  // no turn left

    int w = 160, h = 120, size = 0;
    std::vector<uint8_t> bits;
    ASSERT_EQ(Movie::GetThumbnail(src.c_str(), w, h, 0, bits, size), 0);
    Rect small = activeArea(shownW, shownH, 160, 120);
    EXPECT_LT(dibMean(bits, 160, 120, cornerBox(small, c.markerCorner)), 70);
    EXPECT_GT(dibMean(bits, 160, 120, cornerBox(small, (c.markerCorner + 2) % 4)), 150);

    // ultrafast x264 is Baseline: kind 4 when shown as stored, else no kind a player takes.
    const bool asStored = c.rotation == 0 && !c.mirror;
    EXPECT_EQ(Movie::IsMP4File2(src.c_str(), nullptr, nullptr, nullptr, nullptr), asStored ? 4 : 1);
    int kind = 0;
    ASSERT_TRUE(Movie::ReadMP4Property(src.c_str(), &kind, nullptr, nullptr));
    EXPECT_EQ(kind, asStored ? 4 : 1);
    MP4Prop prop;
    ASSERT_TRUE(Movie::ReadMP4Property(src.c_str(), &prop));
    EXPECT_EQ(prop.videoValid, asStored ? 1 : 0);
  }
}

// Joined recordings whose clock starts again, and a clock jumping an hour ahead, convert to one
// continuous timeline of the whole recording, promptly, picture and sound together; the
// metadata's length is the timeline's.
TEST(MovieSources, ClockRestartsAndJumpsKeepTheWholeRecording) {
  MovieEnv env;
  for (int secondOffsetMs : {0, 3600 * 1000}) {
    SCOPED_TRACE(secondOffsetMs);
    fs::path src = joinedRecordings(env, secondOffsetMs);
    MovieMetaData md;
    ASSERT_EQ(Movie::GetMovieMetaData(src.c_str(), &md), 0);
    EXPECT_NEAR(md.duration, 4000, 200);
    QElapsedTimer took;
    took.start();
    Movie movie;
    RecordingOwner owner;
    auto p = pcBlock(env, 3, &owner);
    fs::path out = convert(movie, src, p, owner);
    ASSERT_FALSE(out.empty());
    EXPECT_LT(took.elapsed(), 20000);
    TrackInfo t;
    ASSERT_TRUE(readTracks(out, t));
    EXPECT_NEAR((double)t.videoDurationMs, 4000, 34);  // one frame at 30 fps
    EXPECT_NEAR((double)t.audioDurationMs, (double)t.videoDurationMs, 24);  // one sound frame
    EXPECT_NEAR((double)movie.GetPos(), 4000, 40);
  }
  // A short recording repeated: samples far apart see the clock anywhere in it.
  fs::path repeated = env.clips / "repeated.ts";
  {
    std::ifstream in(env.clips / "first.ts", std::ios::binary);
    const std::string once((std::istreambuf_iterator<char>(in)), {});
    std::ofstream out(repeated, std::ios::binary);
    for (int i = 0; i < 12; ++i) out << once;
  }
  MovieMetaData md;
  ASSERT_EQ(Movie::GetMovieMetaData(repeated.c_str(), &md), 0);
  EXPECT_NEAR(md.duration, 24000, 2400);
}

// Damaged clips whose clocks jump far ahead, converted whole as feeds' episodes are: the run
// ends promptly, failing or with an output no longer than the 2 s the source holds and the
// 5 s one picture may stand (repeating pictures and filling sound across the jumps ran for hours).
TEST(MovieSources, DamagedClocksEndPromptlyWithBoundedOutput) {
  MovieEnv env;
  fileprops::MovieSettings settings;
  settings.quality = 8;
  if (!fileprops::writeMovieSettingsFile(settings)) GTEST_SKIP() << "settings hand-over not available";
  setBlocklessSaveFolder(env);
  // An MP4 keeps a step of up to 2^32 ticks of 1/12800 s between two pictures.
  constexpr int64_t kDayMs = 24ll * 3600 * 1000;
  const struct {
    const char* name;
    ClipSpec spec;
    bool stretchVideoClock;  // the pictures' time scale patched to 1 tick a second
  } cases[] = {
      {"pictures 2^32 ms late.mp4", jumping("mp4", 0, 1ll << 32, false), false},
      {"pictures 2^31 ms late.asf", jumping("asf", 0, 1ll << 31, false), false},
      {"pictures a day ahead after 1 s.mp4", jumping("mp4", 1000, kDayMs, false), false},
      {"both a day ahead after 1 s.mp4", jumping("mp4", 1000, kDayMs, true), false},
      {"stretched video clock.mp4", ClipSpec{}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path src = env.clip(c.name, c.spec);
    if (c.stretchVideoClock) {
      std::fstream f(src, std::ios::binary | std::ios::in | std::ios::out);
      std::string bytes((std::istreambuf_iterator<char>(f)), {});
      // The first track's boxes: the pictures'. Its edit list goes, or it would end the
      // pictures at the index's length.
      const size_t edts = bytes.find("edts"), mdhd = bytes.find("mdhd");
      ASSERT_NE(edts, std::string::npos);
      ASSERT_NE(mdhd, std::string::npos);
      f.seekp((std::streamoff)edts);
      f.write("free", 4);
      f.seekp((std::streamoff)(mdhd + 4 + 4 + 4 + 4));  // version and flags, two times
      f.write("\0\0\0\1", 4);
    }
    Movie movie;
    MovieNoticeQueue queue;
    std::string out;
    ASSERT_EQ(movie.ConverterRSSVideo(src.c_str(), out, &queue), ERR_MOVIE_NONE);
    MovieNoticeQueue::Notice n;
    ASSERT_TRUE(queue.take(n, 60000));
    if (n.msg == WM_DRP_ERROR) {
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    EXPECT_EQ(n.code, MOVIE_END_DONE);
    TrackInfo t;
    ASSERT_TRUE(readTracks(out, t));
    EXPECT_LE(t.videoDurationMs, 2000 + 5000);
    EXPECT_LE(t.audioDurationMs, 2000 + 5000);
  }
}

// A damaged clock in a container with an index of its pictures, or pictures that begin far after
// the start, lists the length the conversion makes of it, not the clock's span: a day-long
// jump listed 24 hours, pictures 2^31 ms late 596 (a batch then planned hundreds of pieces).
TEST(MovieSources, DamagedClocksListTheLengthTheyConvertTo) {
  MovieEnv env;
  constexpr int64_t kDayMs = 24ll * 3600 * 1000;
  // The picture at 1 s stands until 7 s while the sound runs on (a podcast's slide).
  ClipSpec still = jumping("mp4", 1000, 6000, false, 4000);
  still.soundMs = 12000;
  // A WMV whose picture clock jumped while it was recorded: FFmpeg keeps no index of it.
  const char* recorded = "a day ahead after 4 s.wmv";
  ASSERT_TRUE(jumpAsfPictures(env.clip(recorded, jumping("asf", -1, 0, false, 8900)), 4000, kDayMs));
  const struct {
    const char* name;
    ClipSpec spec;
    int64_t listedMs;
  } cases[] = {
      {"a day ahead after 4 s.mp4", jumping("mp4", 4000, kDayMs, false, 8900), 8900},
      {"a day ahead after 4 s.avi", jumping("avi", 4000, kDayMs, false, 8900), 8900},
      // Matroska lays the sound before the pictures a day ahead: they follow it, as converted.
      {"a day ahead after 4 s.mkv", jumping("matroska", 4000, kDayMs, false, 8900), 13800},
      {recorded, {}, 8900},  // made above
      {"pictures 2^31 ms late.wmv", jumping("asf", 0, 1ll << 31, false), 2000},
      {"undamaged.mp4", jumping("mp4", -1, 0, false), 2000},
      {"a still for 6 s over its sound.mp4", still, 12000},  // time, not a jump
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path src = env.clip(c.name, c.spec);
    MovieMetaData md;
    ASSERT_EQ(Movie::GetMovieMetaData(src.c_str(), &md), 0);
    EXPECT_NEAR(md.duration, c.listedMs, 600);
  }
  // Converted whole, the jumping MP4 and WMV make what they list (the WMV's length read on the
  // conversion's own open leaves its reading at the start).
  for (const char* name : {cases[0].name, cases[3].name}) {
    SCOPED_TRACE(name);
    fs::path out = convertAt(env, env.clips / name, 3);
    ASSERT_FALSE(out.empty());
    TrackInfo t;
    ASSERT_TRUE(readTracks(out, t));
    EXPECT_NEAR((double)t.videoDurationMs, 8900, 100);
    EXPECT_NEAR((double)t.audioDurationMs, 8900, 100);
  }
}

// Clocks that start or jump near the end of their 64-bit range (times that overflowed the
// timeline's arithmetic: 3 s clips came out 7.2 s and 6.0 s long and reported done) convert to
// the clip's length, or fail with no file left.
TEST(MovieSources, ClocksNearTheEndOfTheirRangeConvertTheClipOrFail) {
  MovieEnv env;
  auto nearLimit = [](const char* container, int64_t offsetSeconds, bool fragmented) {
    ClipSpec spec;
    spec.container = container;
    spec.durationMs = 3000;
    spec.offsetMs = offsetSeconds * 1000;
    spec.fragmented = fragmented;
    return spec;
  };
  const struct {
    const char* name;
    ClipSpec spec;
    uint64_t raiseLaterFragments;  // added to later tfdt base times
  } cases[] = {
      {"offset 9223372036853 s.mkv", nearLimit("matroska", 9223372036853, false), 0},
      {"offset 9223372036850 s.mkv", nearLimit("matroska", 9223372036850, false), 0},
      {"later fragments near the limit.mp4", nearLimit("mp4", 0, true), 0x7FFFFFFFFFFFF000ull},
      {"later fragments at 2^63.mp4", nearLimit("mp4", 0, true), 1ull << 63},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path src = env.clip(c.name, c.spec);
    ASSERT_TRUE(fs::exists(src));
    if (c.raiseLaterFragments) {
      std::fstream f(src, std::ios::binary | std::ios::in | std::ios::out);
      std::string bytes((std::istreambuf_iterator<char>(f)), {});
      int raised = 0, seen = 0;
      for (size_t at = bytes.find("tfdt"); at != std::string::npos; at = bytes.find("tfdt", at + 4)) {
        // version 1: a 64-bit base time after version and flags
        if (++seen <= 2 || at + 16 > bytes.size() || bytes[at + 4] != 1) continue;
        uint64_t base = 0;
        for (int i = 0; i < 8; ++i) base = base << 8 | (uint8_t)bytes[at + 8 + i];
        base += c.raiseLaterFragments;
        for (int i = 7; i >= 0; --i, base >>= 8) bytes[at + 8 + i] = (char)(base & 0xFF);
        ++raised;
      }
      ASSERT_GT(raised, 0);
      f.seekp(0);
      f.write(bytes.data(), (std::streamsize)bytes.size());
      f.close();
      // A division cut inside the raised fragments: a cut point whose base the other track's
      // clock cannot hold ends the piece with an error, and leaves nothing.
      int64_t position = 1000;
      const fs::path piece = env.save / "piece.MP4";
      const int divided = Movie::DivideMP4(src.c_str(), piece.c_str(), position, 1000, false, "Part");
      EXPECT_TRUE(divided == 0 || divided == -16) << divided;
      if (divided != 0) { EXPECT_FALSE(fs::exists(piece)); }
      fs::remove(piece);
    }
    // Encoded, and re-muxed (the division's road) from a cut point whose base may not fit.
    for (int quality : {3, -1}) {
      SCOPED_TRACE(quality);
      Movie movie;
      RecordingOwner owner;
      auto p = pcBlock(env, quality, &owner);
      ASSERT_EQ(movie.Clipwright(src.c_str(), &p, nullptr, false), ERR_MOVIE_NONE);
      ASSERT_TRUE(owner.waitNotice());
      const fs::path out = movie.GetMp4FilePath();
      if (owner.notices.back().msg == WM_DRP_ERROR) {
        EXPECT_TRUE(out.empty() || !fs::exists(out));
        EXPECT_TRUE(fs::is_empty(env.save));
        continue;
      }
      EXPECT_EQ(owner.notices.back().code, MOVIE_END_DONE);
      TrackInfo t;
      ASSERT_TRUE(readTracks(out, t));
      EXPECT_NEAR((double)t.videoDurationMs, 3000, 100);
      EXPECT_NEAR((double)t.audioDurationMs, 3000, 100);
      fs::remove(out);
    }
  }
}

// A span that begins after the source's last picture (a remaining part of a length listed too
// long) leaves nothing to convert, encoded or re-muxed (quality -1): done, and no file kept.
TEST(MovieSources, ASpanAfterTheLastPictureIsDoneWithoutAFile) {
  MovieEnv env;
  struct Case {
    const char* container;
    int quality;
    int startMs;
  } cases[] = {{"mp4", 3, 300000}, {"mpegts", 3, 300000}, {"mp4", -1, 300000},
               {"mpegts", -1, 300000}, {"mp4", -1, 2500}, {"mpegts", -1, 2500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.container) + " at " + std::to_string(c.quality) + " from " +
                 std::to_string(c.startMs));
    ClipSpec spec;
    spec.container = c.container;
    fs::path src = env.clip(std::string("short.") + c.container, spec);  // 2 s
    EXPECT_TRUE(convertAt(env, src, c.quality, nullptr, nullptr, c.startMs, 300000).empty());
    EXPECT_TRUE(fs::is_empty(env.save));
  }
}

// Every source picture shows for its full time: the last one of a clip is there, and a one-frame
// clip gives a picture (as long as its sound, or one frame without sound).
TEST(MovieSources, LastAndOnlyFramesAreShown) {
  MovieEnv env;
  {
    ClipSpec spec;  // 160 x 120 at 25 fps: the bar moves 4 px a frame
    fs::path src = env.clip("two.mp4", spec);
    Movie movie;
    RecordingOwner owner;
    auto p = pcBlock(env, 3, &owner);  // scaled x2 into 320 x 240
    fs::path out = convert(movie, src, p, owner);
    ASSERT_FALSE(out.empty());
    TrackInfo t;
    ASSERT_TRUE(readTracks(out, t));
    EXPECT_NEAR((double)t.videoDurationMs, 2000, 34);
    // The last source frame (49) has its bar over x 124-143, the one before over 128-147.
    EXPECT_NEAR(meanLuma(out, 1960, 249, 0, 6, 240), meanLuma(src, 1960, 124, 0, 3, 120), 30);
    EXPECT_NEAR(meanLuma(out, 1960, 289, 0, 6, 240), meanLuma(src, 1960, 144, 0, 3, 120), 30);
  }
  struct Case {
    int soundMs;
    int pictureMs;
  } cases[] = {{-1, 33}, {2000, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.soundMs);
    ClipSpec spec;
    spec.durationMs = 40;  // one frame at 25 fps
    spec.sampleRate = c.soundMs < 0 ? 0 : 48000;
    spec.soundMs = c.soundMs;
    fs::path src = env.clip("one" + std::to_string(c.soundMs) + ".mp4", spec);
    Movie movie;
    RecordingOwner owner;
    auto p = pcBlock(env, 3, &owner);
    fs::path out = convert(movie, src, p, owner);
    ASSERT_FALSE(out.empty());
    TrackInfo t;
    ASSERT_TRUE(readTracks(out, t));
    EXPECT_EQ(t.videoTracks, 1);
    EXPECT_EQ(t.audioTracks, 1);
    EXPECT_NEAR((double)t.videoDurationMs, c.pictureMs, 34);
    EXPECT_GT(meanLuma(out, 0, 0, 0, 320, 240), 100);
  }
}

// A span starting between key frames: the piece begins with the span's own sound and its sound
// and picture end together, whatever the container.
TEST(MovieSources, SpanSoundAndPictureStartAndEndTogether) {
  MovieEnv env;
  struct Case {
    const char* name;
    const char* videoCodec;
    const char* container;
    const char* audioCodec;
  } cases[] = {{"h264.mp4", "libx264", "mp4", "aac"},
               {"mpeg2.vob", "mpeg2video", "vob", "mp2"},
               {"h264.ts", "libx264", "mpegts", "aac"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClipSpec spec;
    spec.durationMs = 3000;
    spec.videoCodec = c.videoCodec;
    spec.container = c.container;
    spec.audioCodec = c.audioCodec;
    spec.silentUntilMs = 1500;  // key frames every 480 ms: 1500 is none
    fs::path src = env.clip(c.name, spec);
    fs::path out = convertAt(env, src, 3, nullptr, nullptr, 1500, 1000);
    ASSERT_FALSE(out.empty());
    TrackInfo t;
    ASSERT_TRUE(readTracks(out, t));
    EXPECT_NEAR((double)t.videoDurationMs, 1000, 34);
    EXPECT_NEAR((double)t.audioDurationMs, (double)t.videoDurationMs, 24);  // one sound frame
    // The piece's first sound is the source's at the span start (the tone begins there, a
    // codec's delay later in some containers).
    EXPECT_NEAR(soundLevel(out, 0, 40), soundLevel(src, 1500, 1540), 0.03);
  }
}
