// Clips as encoders make them, a minute or more long with each encoder's default key frame
// interval: the listed length and the converted output's are ffprobe's, within two frames.
#include "movie_test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

using namespace cliptest;

namespace {

const std::string kFfmpeg = "/usr/bin/ffmpeg";

struct Row {
  std::string name;  // the file's name; its extension picks the container
  std::vector<std::string> codecs;  // ffmpeg's output options: codecs at their fastest setting
  std::string fps = "25";
  int pictureS = 60;
  int soundS = -1;  // -1: as long as the pictures, 0: none
  std::string liveOf;  // a copy of that row's file as a live recorder leaves it (no cues, no Duration)
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

Row row(std::string name, std::vector<std::string> codecs, std::string fps = "25", int pictureS = 60, int soundS = -1,
        std::string liveOf = {}) {
  return {std::move(name), std::move(codecs), std::move(fps), pictureS, soundS, std::move(liveOf)};
}

const std::vector<std::string> kH264 = {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"};
const std::vector<std::string> kVp9 = {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus"};

std::vector<std::string> with(std::vector<std::string> codecs, std::vector<std::string> more) {
  codecs.insert(codecs.end(), more.begin(), more.end());
  return codecs;
}

// One row per container and codec, then rows varying one thing at a time on Matroska H.264 and
// WebM VP9.
std::vector<Row> rows() {
  std::vector<Row> r = {
      row("H.264.mkv", kH264),
      row("HEVC.mkv", {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-c:a", "aac"}),
      row("MPEG-4.mkv", {"-c:v", "mpeg4", "-c:a", "aac"}),
      row("VP8.webm", {"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libvorbis"}),
      row("VP9.webm", kVp9),
      row("H.264.mp4", kH264),
      row("H.264.mov", kH264),
      row("H.264.3gp", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-ar", "16000", "-ac", "1"}),
      row("MPEG-4.avi", {"-c:v", "mpeg4", "-c:a", "libmp3lame"}),
      row("H.264.ts", kH264),
      row("MPEG-2.ts", {"-c:v", "mpeg2video", "-c:a", "mp2"}),
      row("MPEG-2.mpg", {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpeg"}),
      row("H.264.flv", kH264),
      row("WMV.wmv", {"-c:v", "wmv2", "-c:a", "wmav2"}),
  };
  for (const auto& [base, ext, codecs] : {std::tuple{"H.264", ".mkv", kH264}, std::tuple{"VP9", ".webm", kVp9}}) {
    const std::string b = base;
    r.push_back(row(b + " 30 fps" + ext, codecs, "30"));
    r.push_back(row(b + " 29.97 fps" + ext, codecs, "30000/1001"));
    r.push_back(row(b + " no sound" + ext, codecs, "25", 60, 0));
    r.push_back(row(b + " sound 5 s" + ext, codecs, "25", 60, 5));
    r.push_back(row(b + " sound 70 s" + ext, codecs, "25", 60, 70));
    r.push_back(row(b + " key frame every 24 s" + ext, with(codecs, {"-g", "600"})));
    r.push_back(row(b + " 200 s" + ext, codecs, "25", 200));
    r.push_back(row(b + " live" + ext, {}, "25", 60, -1, b + ext));
  }
  return r;
}

// The rows' files, each encoded on first use and kept for the test binary's run (a test run
// alone makes only its own).
class EncodedClips {
 public:
  static EncodedClips& get() {
    static EncodedClips clips;
    return clips;
  }
  fs::path path(const Row& r) {
    const fs::path made = folder_.path() / r.name;
    if (fs::exists(made)) return made;
    std::vector<std::string> args = {"-nostdin", "-v", "error", "-y"};
    if (!r.liveOf.empty()) {
      for (const Row& of : rows())
        if (of.name == r.liveOf) args.insert(args.end(), {"-i", path(of).string(), "-c", "copy", "-live", "1"});
    } else {
      const std::string pictures = "testsrc=size=160x120:rate=" + r.fps + ":duration=" + std::to_string(r.pictureS);
      args.insert(args.end(), {"-f", "lavfi", "-i", pictures});
      const int soundS = r.soundS < 0 ? r.pictureS : r.soundS;
      if (soundS > 0) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=duration=" + std::to_string(soundS)});
      args.insert(args.end(), r.codecs.begin(), r.codecs.end());
    }
    args.push_back(made.string());
    EXPECT_EQ(lp::test::finishProgram(lp::test::startProgram(kFfmpeg, args, false), 600000), 0);
    return made;
  }

 private:
  lp::test::TempFolder folder_;
};

double fps(const std::string& rate) {
  double num = 0, den = 1;
  std::sscanf(rate.c_str(), "%lf/%lf", &num, &den);
  return num / den;
}

}  // namespace

class MovieEncoders : public testing::TestWithParam<Row> {};

// Each clip lists ffprobe's length within two frames, and converts to it: with the sound as long
// as the pictures, shorter, longer or none, key frames 10 or 24 s apart, and Matroska written live.
TEST_P(MovieEncoders, ListedAndConvertedLengthIsFfprobes) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no ffmpeg command line";
  const Row& row = GetParam();
  MovieEnv env;
  const fs::path src = EncodedClips::get().path(row);
  ASSERT_TRUE(fs::exists(src));
  const double probed = probedMs(src), twoFramesMs = 2 * 1000.0 / fps(row.fps);
  ASSERT_GT(probed, 0);
  EXPECT_EQ(Movie::IsSupport(src.c_str()), 0);
  MovieMetaData md;
  EXPECT_EQ(Movie::GetMovieMetaData(src.c_str(), &md), 0);
  EXPECT_NEAR(md.duration, probed, twoFramesMs);
  const fs::path out = convertAt(env, src, 8);
  ASSERT_FALSE(out.empty());
  EXPECT_NEAR(probedMs(out), probed, twoFramesMs);
}

INSTANTIATE_TEST_SUITE_P(Rows, MovieEncoders, testing::ValuesIn(rows()), [](const testing::TestParamInfo<Row>& info) {
  std::string name;
  for (const char c : info.param.name) name += std::isalnum((unsigned char)c) ? c : '_';
  return name;
});
