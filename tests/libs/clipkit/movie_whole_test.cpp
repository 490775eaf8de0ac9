// Nothing a source holds is lost: its sound whatever channel layout it declares (or none), and
// its last picture.
#include "movie_test_support.h"

#include "clipkit/quality_profiles.h"

#include <gtest/gtest.h>

using namespace cliptest;

// Sound with and without a declared channel layout (WMA never declares one, PCM in AVI neither;
// AAC in MP4 does), and a TV recording whose layout and rate really change midway: the output's
// sound lasts as long as its picture, and its AAC frames follow each other without a hole.
TEST(MovieWhole, SoundKeepsEverySample) {
  MovieEnv env;
  constexpr int kMs = 4000;
  struct Source {
    const char* name;
    const char* container;
    const char* video;
    const char* audio;
    int rate;
  } sources[] = {
      {"wma.wmv", "asf", "wmv2", "wmav2", 44100},
      {"pcm.avi", "avi", "mpeg4", "pcm_s16le", 48000},
      {"aac.mp4", "mp4", "libx264", "aac", 48000},
  };
  std::vector<fs::path> clips;
  for (const Source& s : sources) {
    ClipSpec spec;
    spec.durationMs = kMs;
    spec.container = s.container;
    spec.videoCodec = s.video;
    spec.audioCodec = s.audio;
    spec.sampleRate = s.rate;
    clips.push_back(env.clip(s.name, spec));
  }
  {
    ClipSpec first, second;
    first.container = second.container = "mpegts";
    first.durationMs = second.durationMs = kMs / 2;
    second.sampleRate = 44100;
    second.channels = 1;
    second.offsetMs = kMs / 2;
    clips.push_back(env.clips / "layout-change.ts");
    ASSERT_TRUE(joinFiles(clips.back(), {env.clip("stereo48.ts", first), env.clip("mono44.ts", second)}));
  }
  for (const fs::path& src : clips) {
    for (int quality : {3, 8}) {
      SCOPED_TRACE(src.filename().string() + " at " + std::to_string(quality));
      fs::path out = convertAt(env, src, quality);
      ASSERT_FALSE(out.empty());
      TrackInfo t;
      ASSERT_TRUE(readTracks(out, t));
      ASSERT_GT(t.sampleRate, 0);
      const unsigned fps = clipkit::qualityProfile(quality)->nominalFps;
      const int64_t pictureMs = decodedPictures(out) * 1000 / fps;
      EXPECT_NEAR((double)pictureMs, kMs, 100);
      // As long as the picture within one AAC frame, and within the output frame the picture's
      // end is rounded to (the source's own sound may begin and end a little after its picture).
      const double slackMs = 1024 * 1000.0 / t.sampleRate + 1000.0 / fps;
      EXPECT_NEAR((double)decodedSoundMs(out), (double)pictureMs, slackMs);
      const std::vector<int64_t> times = soundPacketSamples(out);
      ASSERT_GT(times.size(), 2u);
      int holes = 0;
      for (size_t i = 1; i < times.size(); ++i)
        if (times[i] - times[i - 1] != 1024) {
          if (++holes <= 3) ADD_FAILURE() << "AAC packet " << i << " steps " << times[i] - times[i - 1];
        }
      EXPECT_EQ(holes, 0);
    }
  }
}

// An NTSC TV recording (29.97 fps interlaced MPEG-2 in TS) converted at 30 fps keeps its last
// picture: as many pictures as the ffmpeg command line makes from it at the same settings (the
// last 30 fps slot the source's end rounds to is kept).
TEST(MovieWhole, ANtscRecordingKeepsItsLastPicture) {
  const std::string ffmpeg = "/usr/bin/ffmpeg";
  if (!fs::exists(ffmpeg)) GTEST_SKIP() << "no ffmpeg command line to compare with";
  MovieEnv env;
  for (int seconds : {15, 30, 60}) {
    SCOPED_TRACE(seconds);
    ClipSpec spec;
    spec.width = 176;
    spec.height = 120;
    spec.fps = 30000;
    spec.fpsDen = 1001;
    spec.durationMs = seconds * 1000;
    spec.videoCodec = "mpeg2video";
    spec.interlaced = true;
    spec.container = "mpegts";
    spec.gop = 15;
    spec.sampleRate = 0;  // the picture's own clock alone decides its length
    const fs::path src = env.clip("ntsc" + std::to_string(seconds) + ".ts", spec);
    const fs::path ours = convertAt(env, src, 3);
    ASSERT_FALSE(ours.empty());
    const fs::path theirs = env.clips / ("ffmpeg" + std::to_string(seconds) + ".mp4");
    const int pid = lp::test::startProgram(
        ffmpeg,
        {"-nostdin", "-v", "error", "-y", "-i", src.string(), "-map", "0:v:0", "-vf",
         "yadif=mode=0:parity=-1:deint=1,fps=30:start_time=0,scale=320:240,format=yuv420p", "-c:v",
         "libx264", "-preset", "ultrafast", theirs.string()},
        false);
    ASSERT_EQ(lp::test::finishProgram(pid), 0);
    EXPECT_EQ(decodedPictures(ours), decodedPictures(theirs));
  }
}
