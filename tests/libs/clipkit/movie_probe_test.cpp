// Probes: IsSupport's reasons, metadata, MP4 properties, thumbnails.
#include "movie_test_support.h"
#include "clipkit/testing.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <atomic>
#include <functional>
#include <thread>
#include <tuple>
#include <string>
#include <utility>
#include <future>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

using namespace cliptest;

namespace {

void writeText(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// An MP3 with a JPEG cover picture, as music files carry them.
bool makeMp3WithCover(const fs::path& path, const fs::path& jpeg) {
  const AVCodec* mp3 = avcodec_find_encoder(AV_CODEC_ID_MP3);
  if (!mp3) mp3 = avcodec_find_encoder(AV_CODEC_ID_MP2);
  if (!mp3) return false;
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, "mp3", path.c_str()) < 0) return false;
  AVCodecContext* enc = avcodec_alloc_context3(mp3);
  enc->sample_rate = 44100;
  av_channel_layout_default(&enc->ch_layout, 2);
  enc->sample_fmt = mp3->sample_fmts[0];
  enc->bit_rate = 128000;
  enc->time_base = AVRational{1, 44100};
  if (avcodec_open2(enc, mp3, nullptr) < 0) return false;
  AVStream* as = avformat_new_stream(out, nullptr);
  avcodec_parameters_from_context(as->codecpar, enc);
  as->time_base = enc->time_base;
  AVStream* pic = avformat_new_stream(out, nullptr);
  pic->disposition = AV_DISPOSITION_ATTACHED_PIC;
  pic->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  pic->codecpar->codec_id = AV_CODEC_ID_MJPEG;
  pic->codecpar->width = 64;
  pic->codecpar->height = 64;
  if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return false;
  if (avformat_write_header(out, nullptr) < 0) return false;
  std::ifstream in(jpeg, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), {});
  AVPacket* pkt = av_packet_alloc();
  av_new_packet(pkt, (int)data.size());
  memcpy(pkt->data, data.data(), data.size());
  pkt->stream_index = pic->index;
  pkt->flags |= AV_PKT_FLAG_KEY;
  av_interleaved_write_frame(out, pkt);
  AVFrame* f = av_frame_alloc();
  f->nb_samples = enc->frame_size;
  f->format = enc->sample_fmt;
  av_channel_layout_copy(&f->ch_layout, &enc->ch_layout);
  av_frame_get_buffer(f, 0);
  for (int i = 0; i < 20; ++i) {
    av_frame_make_writable(f);
    av_samples_set_silence(f->extended_data, 0, f->nb_samples, 2, (AVSampleFormat)f->format);
    f->pts = (int64_t)i * enc->frame_size;
    avcodec_send_frame(enc, f);
    while (avcodec_receive_packet(enc, pkt) >= 0) {
      av_packet_rescale_ts(pkt, enc->time_base, as->time_base);
      pkt->stream_index = as->index;
      av_interleaved_write_frame(out, pkt);
    }
  }
  av_write_trailer(out);
  avio_closep(&out->pb);
  av_frame_free(&f);
  av_packet_free(&pkt);
  avcodec_free_context(&enc);
  avformat_free_context(out);
  return true;
}

const std::string kFfmpeg = "/usr/bin/ffmpeg";

bool ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"-nostdin", "-v", "error", "-y"});
  return lp::test::finishProgram(lp::test::startProgram(kFfmpeg, args, false)) == 0;
}

// A lavfi source of 320 x 240 frames whose eleven stripes tell their number in Gray code (the
// lowest bit on the left): one stripe changes a frame, as a slowly moving scene does, so the
// encoders place their key frames as they would in a film.
std::string numberedFrames(int fps, int seconds) {
  return "color=c=black:s=11x1:r=" + std::to_string(fps) + ":d=" + std::to_string(seconds) +
         ",format=gray,geq=lum='if(mod(floor((N+pow(2,X))/pow(2,X+1)),2),235,16)',"
         "scale=320:240:flags=neighbor,format=yuv420p";
}

// The frame number a picture of numberedFrames tells.
int frameNumber(const QImage& picture) {
  int number = 0, bit = 0;
  for (int i = 10; i >= 0; --i) {
    bit ^= qGreen(picture.pixel((2 * i + 1) * picture.width() / 22, picture.height() / 2)) > 128 ? 1 : 0;
    number |= bit << i;
  }
  return number;
}

}  // namespace

// Each kind of file gets its exact reason.
TEST(MovieProbe, IsSupportReasons) {
  MovieEnv env;
  ClipSpec spec;
  spec.durationMs = 1000;
  spec.gop = 25;
  fs::path good = env.clip("good.mp4", spec);
  ClipSpec locked = spec;
  locked.encrypt = true;
  fs::path protectedClip = env.clip("protected.mp4", locked);
  fs::path dir = env.clips;
  writeText(dir / "empty.mp4", "");
  writeText(dir / "text.mp4", "This is not a video at all, only some words.\n");
  {
    std::ifstream in(good, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    writeText(dir / "cut.mp4", all.substr(0, all.size() / 2));
  }
  fs::path cutFrontIndex = dir / "cut-front-index.mp4";
  {
    ClipSpec whole = spec;
    whole.durationMs = 5000;
    whole.indexFirst = true;
    std::ifstream in(env.clip("front-index.mp4", whole), std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    writeText(cutFrontIndex, all.substr(0, all.size() * 2 / 5));
  }
  QImage img(64, 64, QImage::Format_RGB888);
  img.fill(Qt::red);
  ASSERT_TRUE(img.save(QString::fromStdString((dir / "photo.jpg").string()), "JPEG"));
  ASSERT_TRUE(makeMp3WithCover(dir / "song.mp3", dir / "photo.jpg"));
  fs::copy_file(dir / "photo.jpg", dir / "photo-named.mp4");
  writeText(dir / "playlist.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n" + good.string() +
                                      "\n#EXT-X-ENDLIST\n");
  {
    std::string noise(64 * 1024, '\0');
    uint32_t x = 12345;
    for (char& c : noise) c = (char)((x = x * 1103515245 + 12345) >> 16);
    writeText(dir / "noise.avi", noise);
    writeText(dir / "noise-ftyp.mp4", std::string("\0\0\0\x18" "ftypisom\0\0\0\0isomavc1", 24) + noise);
  }
  struct Case {
    fs::path path;
    int code;
  } cases[] = {
      {good, 0},
      {dir / "missing.mp4", 4},
      {dir / "empty.mp4", 10},
      {dir / "cut.mp4", 12},
      {cutFrontIndex, 12},
      {dir / "text.mp4", 1},
      {dir / "photo.jpg", 1},
      {dir / "photo-named.mp4", 1},
      {dir / "song.mp3", 1},
      {dir / "noise.avi", 1},
      {dir / "noise-ftyp.mp4", 12},
      {dir / "playlist.mp4", 1},  // names other files: never opened
      {protectedClip, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Movie::IsSupport(c.path.c_str()), c.code) << c.path.filename();
    // The one read answers as every probe does on its own.
    SCOPED_TRACE(c.path.filename().string());
    ClipFacts facts;
    Movie::ReadClip(c.path.c_str(), &facts, 80, 60, 10000);
    EXPECT_EQ(facts.support, c.code);
    MovieMetaData md;
    EXPECT_EQ(facts.metaDataResult, Movie::GetMovieMetaData(c.path.c_str(), &md));
    EXPECT_EQ(facts.metaData.duration, md.duration);
    EXPECT_EQ(facts.metaData.width, md.width);
    EXPECT_EQ(facts.metaData.videoCodec, md.videoCodec);
    int profile = 0, level = 0, kbps = 0, fps = 0;
    EXPECT_EQ(facts.mp4Kind, Movie::IsMP4File2(c.path.c_str(), &profile, &level, &kbps, &fps));
    EXPECT_EQ(facts.profile, profile);
    EXPECT_EQ(facts.kbps, kbps);
    EXPECT_EQ(facts.fpsX1000, fps);
    EXPECT_EQ(facts.ownOutput, Movie::IsCTNV(c.path.c_str()));
    MP4Prop prop;
    EXPECT_EQ(facts.mp4Read, Movie::ReadMP4Property(c.path.c_str(), &prop));
    EXPECT_EQ(facts.mp4.videoValid, prop.videoValid);
    EXPECT_EQ(facts.mp4.videoBitRate, prop.videoBitRate);
    // A picture wherever GetThumbnail makes one (which picture: the test of the list's picture).
    int width = 80, height = 60, size = 0;
    std::vector<uint8_t> bits;
    const bool pictured = Movie::GetThumbnail(c.path.c_str(), width, height, 10000, bits, size) == 0;
    EXPECT_EQ(facts.picture.empty(), !pictured);
  }
  // Converting the cut file anyway: the source stopped being readable, nothing kept.
  Movie movie;
  RecordingOwner owner;
  auto p = pcBlock(env, 3, &owner);
  ASSERT_EQ(movie.Clipwright(cutFrontIndex.c_str(), &p, nullptr, false), ERR_MOVIE_NONE);
  ASSERT_TRUE(owner.waitNotice());
  EXPECT_EQ(owner.notices[0].msg, WM_DRP_ERROR);
  EXPECT_EQ(owner.notices[0].code, MOVIE_DRP_SOURCE_BROKEN);
  EXPECT_EQ(movie.GetMp4FilePath(), "");
}

// Metadata of a foreign clip: sizes, rates, duration; not ours, kind by its own profile.
TEST(MovieProbe, MetaDataAndKindsOfAForeignClip) {
  MovieEnv env;
  ClipSpec spec;
  spec.width = 176;
  spec.height = 144;
  spec.durationMs = 2000;
  spec.fps = 15;
  spec.x264Preset = "veryfast";
  fs::path src = env.clip("foreign.mp4", spec);
  MovieMetaData md;
  ASSERT_EQ(Movie::GetMovieMetaData(src.c_str(), &md), 0);
  EXPECT_EQ(md.width, 176);
  EXPECT_EQ(md.height, 144);
  EXPECT_NEAR(md.duration, 2000, 80);
  EXPECT_EQ(md.frameRate, 15000);
  EXPECT_EQ(md.audioCodec, "MPEG-4 AAC LC");
  EXPECT_GT(md.videoBitRate, 0);
  EXPECT_FALSE(Movie::IsCTNV(src.c_str()));
  // x264's default here is High: readable, but neither Main nor Baseline.
  int profile = 0, level = 0;
  EXPECT_EQ(Movie::IsMP4File2(src.c_str(), &profile, &level, nullptr, nullptr), 1);
  EXPECT_EQ(Movie::IsAVCMainProfile(profile, level), 1);
  MP4Prop prop;
  ASSERT_TRUE(Movie::ReadMP4Property(src.c_str(), &prop));
  EXPECT_EQ(prop.valid, 1);
  EXPECT_EQ(prop.videoValid, 1);
  EXPECT_EQ(prop.audioTag, MP4PROP_AUDIO_MP4A);
  EXPECT_EQ(prop.audioSampleRate, 48000);
  EXPECT_EQ(prop.frameRate, 1500);
  EXPECT_EQ(prop.width, 176);
  MovieMetaData none;
  EXPECT_EQ(Movie::GetMovieMetaData((env.clips / "none.mp4").c_str(), &none), 1);
  EXPECT_FALSE(Movie::ReadMP4Property((env.clips / "none.mp4").c_str(), &prop));
}

// Thumbnails: default size, bottom-up BGR, letterboxed; the file names are fresh each time.
TEST(MovieProbe, ThumbnailsAndThumbnailFiles) {
  MovieEnv env;
  ClipSpec spec;
  spec.width = 320;
  spec.height = 120;  // wider than 4:3: bars above and below
  spec.durationMs = 1000;
  fs::path src = env.clip("wide.mp4", spec);
  int w = 0, h = -1, size = 0;
  std::vector<uint8_t> bits;
  ASSERT_EQ(Movie::GetThumbnail(src.c_str(), w, h, 10000, bits, size), 0);  // past the end: last frame
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 120);
  EXPECT_EQ(size, 160 * 120 * 3);
  // Bottom-up: the first stored row is the picture's bottom row, a black bar here.
  EXPECT_LT(bits[0] + bits[1] + bits[2], 30);
  EXPECT_GT(bits[(size_t)60 * 480 + 3 * 100], 100);  // middle row: the bright picture
  std::string a = Movie::CreateThumbnailFile(bits.data(), size, w, h);
  std::string b = Movie::GetThumbPath();
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_NE(fs::path(a).extension(), ".bmp");
  EXPECT_FALSE(fs::exists(fs::path(a).replace_extension(".bmp")));
  QImage shown(QString::fromStdString(a));
  EXPECT_EQ(shown.width(), 160);
  EXPECT_EQ(Movie::CreateExifThumbnail(bits.data(), size, w, h, 0, b.c_str()), 0);
  EXPECT_EQ(QImage(QString::fromStdString(b)).height(), 120);
  std::vector<uint8_t> none;
  int zw = 80, zh = 60, zs = 0;
  EXPECT_EQ(Movie::GetThumbnail((env.clips / "none.mp4").c_str(), zw, zh, 0, none, zs), -1);
}

// The list's picture sizes at every display scale: a row without padding (a width of 100) or
// with less than the scaler writes past a row's end made the picture run over its buffer.
TEST(MovieProbe, ThumbnailRowsStayInTheirBuffer) {
  MovieEnv env;
  ClipSpec spec;
  spec.durationMs = 1000;
  fs::path src = env.clip("plain.mp4", spec);
  for (auto [width, height] : {std::pair{95, 71}, {100, 75}, {106, 80}, {119, 89}, {128, 96}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    for (int round = 0; round < 10; ++round) {
      int w = width, h = height, size = 0;
      std::vector<uint8_t> bits;
      ASSERT_EQ(Movie::GetThumbnail(src.c_str(), w, h, 0, bits, size), 0);
      ASSERT_EQ(size, ((width * 3 + 3) & ~3) * height);
      ClipFacts facts;
      Movie::ReadClip(src.c_str(), &facts, width, height, 0);
      EXPECT_TRUE(facts.picture == bits);
    }
  }
}

// The list's picture from the one read (its decoder also gave the support check's first
// picture) is the key frame at or before 10 s, while GetThumbnail keeps the exact frame: a
// minute of each encoder's default key frames in the usual containers (B-frames, a TS searched
// by time), and a clip shorter than 10 s (its last key frame). The frames carry their numbers;
// the independent measure is the command line's decode of the last key frame by 10 s.
TEST(MovieProbe, OneReadsListPictureIsTheKeyFrameAtOrBeforeTenSeconds) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no ffmpeg command line to compare with";
  MovieEnv env;
  const struct Case {
    const char* name;
    int fps, seconds;
    std::vector<std::string> encoding;  // empty: a stream copy of remuxOf
    const char* remuxOf;
    bool indexed;  // GetThumbnail's search by time in a TS starts at the first key frame it meets
  } cases[] = {
      {"x264.mp4", 30, 60, {"-c:v", "libx264"}, nullptr, true},
      {"x264.mkv", 30, 60, {}, "x264.mp4", true},
      {"mpeg2.ts", 25, 60, {"-c:v", "mpeg2video"}, nullptr, false},
      {"vp9.webm", 30, 60, {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"}, nullptr, true},
      {"x264 5 s.mp4", 30, 5, {"-c:v", "libx264"}, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path clip = env.clips / c.name, theirs = env.clips / (std::string(c.name) + ".bmp");
    std::vector<std::string> make{"-i", (env.clips / (c.remuxOf ? c.remuxOf : "")).string(), "-c", "copy"};
    if (!c.remuxOf) make = {"-f", "lavfi", "-i", numberedFrames(c.fps, c.seconds)};
    make.insert(make.end(), c.encoding.begin(), c.encoding.end());
    make.push_back(clip.string());
    ASSERT_TRUE(ffmpeg(make));
    ASSERT_TRUE(ffmpeg({"-i", clip.string(), "-vf", "select='key*lte(t,10)',scale=80:60", "-fps_mode", "passthrough",
                        "-update", "1", theirs.string()}));
    const int keyFrame = frameNumber(QImage(QString::fromStdString(theirs.string())));
    const int exactFrame = std::min(c.fps * 10, c.fps * c.seconds - 1);
    ASSERT_LT(keyFrame, exactFrame);  // else the row cannot tell the key frame from the exact one
    ClipFacts facts;
    ASSERT_EQ(Movie::ReadClip(clip.c_str(), &facts, 80, 60, 10000), 0);
    EXPECT_EQ(facts.support, 0);
    ASSERT_EQ(facts.picture.size(), (size_t)80 * 3 * 60);
    EXPECT_EQ(frameNumber(QImage(facts.picture.data(), 80, 60, 80 * 3, QImage::Format_BGR888).mirrored()), keyFrame);
    if (!c.indexed) continue;
    int w = 80, h = 60, size = 0;
    std::vector<uint8_t> bits;
    ASSERT_EQ(Movie::GetThumbnail(clip.c_str(), w, h, 10000, bits, size), 0);
    EXPECT_EQ(frameNumber(QImage(bits.data(), 80, 60, 80 * 3, QImage::Format_BGR888).mirrored()), exactFrame);
  }
}

// A FIFO named like a video never blocks a probe: each refuses it at once.
TEST(MovieProbe, ProbesRefuseAFifoAtOnce) {
  MovieEnv env;
  const fs::path fifo = env.clips / "pipe.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const char* path = fifo.c_str();
  std::vector<uint8_t> bits(80 * 60 * 3, 0);
  struct Probe {
    const char* name;
    std::function<bool()> refuses;
  } probes[] = {
      {"IsSupport", [&] { return Movie::IsSupport(path) != 0; }},
      {"IsMP4File2", [&] { return Movie::IsMP4File2(path, nullptr, nullptr, nullptr, nullptr) == 0; }},
      {"IsCTNV", [&] { return !Movie::IsCTNV(path); }},
      {"GetMovieMetaData", [&] { MovieMetaData md; return Movie::GetMovieMetaData(path, &md) == 1; }},
      {"GetMP4MetaData", [&] { MovieMetaData md; return Movie::GetMP4MetaData(path, &md) == 1; }},
      {"ReadMP4Property", [&] { MP4Prop prop; return !Movie::ReadMP4Property(path, &prop); }},
      {"ReadMP4Property kind", [&] { int k = 0; return !Movie::ReadMP4Property(path, &k, nullptr, nullptr); }},
      {"GetThumbnail", [&] {
         int w = 80, h = 60, size = 0;
         std::vector<uint8_t> out;
         return Movie::GetThumbnail(path, w, h, 0, out, size) == -1;
       }},
      {"CreateMP4AddFiles", [&] { return Movie::CreateMP4AddFiles(path, bits.data(), (int)bits.size(), 80, 60) != 0; }},
      {"CreateExifThumbnail", [&] { return Movie::CreateExifThumbnail(bits.data(), (int)bits.size(), 80, 60, 0, path) != 0; }},
  };
  for (Probe& probe : probes) {
    SCOPED_TRACE(probe.name);
    std::future<bool> answer = std::async(std::launch::async, probe.refuses);
    if (answer.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
      ADD_FAILURE() << "blocked on the FIFO";
      // Let the blocked open return: a writer that comes and goes.
      int fd = ::open(path, O_WRONLY | O_NONBLOCK);
      if (fd < 0) fd = ::open(path, O_RDONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    EXPECT_TRUE(answer.get());
  }
}

// A phone clip dated only by its creation instant ("...Z") reads back in local time, winter and
// summer, in two zones.
TEST(MovieProbe, CreationInstantReadsAsLocalTime) {
  MovieEnv env;
  struct Case {
    const char* instant;
    const char* zone;  // POSIX rules: no zone database needed
    int day, hour;
  } cases[] = {
      {"2024-01-15T12:30:00Z", "CET-1CEST,M3.5.0,M10.5.0/3", 15, 13},
      {"2024-07-15T12:30:00Z", "CET-1CEST,M3.5.0,M10.5.0/3", 15, 14},
      {"2024-01-15T02:30:00Z", "EST5EDT,M3.2.0,M11.1.0", 14, 21},
      {"2024-07-15T02:30:00Z", "EST5EDT,M3.2.0,M11.1.0", 14, 22},
  };
  const char* oldZone = std::getenv("TZ");
  const std::string savedZone = oldZone ? oldZone : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.instant) + " " + c.zone);
    ClipSpec spec;
    spec.durationMs = 200;
    spec.creationTime = c.instant;
    fs::path src = env.clip(std::string(c.instant).substr(0, 13) + ".mp4", spec);
    ::setenv("TZ", c.zone, 1);
    ::tzset();
    MovieMetaData md;
    ASSERT_EQ(Movie::GetMovieMetaData(src.c_str(), &md), 0);
    EXPECT_EQ(md.day, c.day);
    EXPECT_EQ(md.hour, c.hour);
    EXPECT_EQ(md.minute, 30);
  }
  if (oldZone) ::setenv("TZ", savedZone.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

// A probe's answer depends on the file, not on how fast the machine reads it: with each read slowed
// so that the whole reading takes longer than a stalled read may (yet no read stalls), a clip whose
// pictures begin a minute after the sound gets the answers it gets unslowed. A read that does
// stall is refused as taking too long to examine, not as a damaged file.
TEST(MovieProbe, SlowReadsGiveTheSameAnswersAndAStalledOneSaysSo) {
  MovieEnv env;
  ClipSpec spec;
  spec.container = "matroska";
  spec.videoCodec = "libx264";
  spec.width = 64;
  spec.height = 48;
  spec.durationMs = 3000;
  spec.soundMs = 63000;
  spec.jumpAtMs = 0;
  spec.jumpMs = 60000;
  const fs::path clip = env.clip("late pictures.mkv", spec);
  ASSERT_TRUE(fs::exists(clip));
  const auto answers = [&] {
    ClipFacts facts;
    Movie::ReadClip(clip.c_str(), &facts, 80, 60, 0);
    return std::make_tuple(Movie::IsSupport(clip.c_str()), facts.support, facts.metaDataResult,
                           facts.metaData.duration, facts.pictureWidth);
  };
  const auto unslowed = answers();
  EXPECT_EQ(std::get<0>(unslowed), 0);
  constexpr int kStallMs = 600, kSlowMs = 40;
  std::atomic<int> reads{0};
  clipkit::testing::Limits limits;
  limits.probeStallMs = kStallMs;
  limits.sourceRead = [&] {
    ++reads;
    std::this_thread::sleep_for(std::chrono::milliseconds(kSlowMs));
  };
  clipkit::testing::setLimits(limits);
  const auto slowed = answers();
  clipkit::testing::setLimits({});
  ASSERT_GT(reads.load() * kSlowMs, 2 * kStallMs) << "the reading did not outlast the stall limit";
  EXPECT_EQ(slowed, unslowed);

  limits.sourceRead = [&] {
    if (++reads == 10) std::this_thread::sleep_for(std::chrono::milliseconds(2 * kStallMs));
  };
  reads = 0;
  clipkit::testing::setLimits(limits);
  const int stalled = Movie::IsSupport(clip.c_str());
  clipkit::testing::setLimits({});
  ASSERT_GE(reads.load(), 10);
  EXPECT_EQ(stalled, 15);
}
