// Conversions: each profile's output, the picture's shape, spans, Stop and notices, names.
#include "movie_test_support.h"

#include "clipkit/quality_profiles.h"
#include "clipkit/testing.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <fstream>
#include <set>

using namespace cliptest;

// Every profile: codec, profile, level, frame size, frame rate, sound, duration (one frame).
TEST(MovieConvert, EachProfileWritesItsFormat) {
  MovieEnv env;
  ClipSpec spec;
  spec.durationMs = 1000;
  spec.sampleRate = 44100;
  spec.channels = 1;
  fs::path src = env.clip("src.mp4", spec);
  for (const auto& prof : clipkit::kQualityProfiles) {
    SCOPED_TRACE(prof.name);
    Movie movie;
    RecordingOwner owner;
    auto p = pcBlock(env, prof.quality, &owner);
    fs::path out = convert(movie, src, p, owner);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.parent_path(), env.save);
    EXPECT_EQ(out.filename().string().substr(0, 4), prof.filePrefix);
    EXPECT_FALSE(fs::exists(fs::path(out).replace_extension(".tmp")));
    TrackInfo t;
    ASSERT_TRUE(readTracks(out, t));
    EXPECT_EQ(t.videoTracks, 1);
    EXPECT_EQ(t.audioTracks, 1);
    if (prof.kind == clipkit::VideoKind::Mpeg4Simple) {
      EXPECT_EQ(t.videoCodec, "mpeg4");
      EXPECT_EQ(t.profile, 0);  // Simple Profile
    } else {
      EXPECT_EQ(t.videoCodec, "h264");
      EXPECT_EQ(t.profile & 0xFF, prof.kind == clipkit::VideoKind::AvcMain ? 77 : 66);
      EXPECT_EQ(t.level, prof.level);
    }
    EXPECT_EQ(t.width, prof.width);
    EXPECT_EQ(t.height, prof.height);
    EXPECT_NEAR(t.fps, prof.nominalFps, 0.01);
    EXPECT_EQ(t.audioCodec, "aac");
    EXPECT_EQ(t.sampleRate, 44100);
    EXPECT_NEAR((double)t.videoDurationMs, 1000.0, 1000.0 / prof.nominalFps + 1);
    // Our own file, with the profile's nominal rates.
    int profile = 0, level = 0, kbps = 0, fps = 0;
    int kind = Movie::IsMP4File2(out.c_str(), &profile, &level, &kbps, &fps);
    EXPECT_EQ(kind, static_cast<int>(prof.kind));
    EXPECT_EQ(kbps, (int)prof.nominalVideoKbps);
    EXPECT_EQ(fps, (int)prof.nominalFps * 1000);
    EXPECT_TRUE(Movie::IsCTNV(out.c_str()));
    EXPECT_TRUE(Movie::IsCompatibleMP4(out.c_str()));
    MP4Prop prop;
    ASSERT_TRUE(Movie::ReadMP4Property(out.c_str(), &prop));
    EXPECT_EQ(prop.videoValid, 1);
    EXPECT_EQ(prop.audioTag, MP4PROP_AUDIO_MP4A);
    EXPECT_EQ(prop.width, prof.width);
    if (prof.kind == clipkit::VideoKind::Mpeg4Simple) {
      EXPECT_EQ(prop.videoCodecType, MP4PROP_CODEC_MPEG4_SIMPLE);
      EXPECT_EQ(prop.levelCode, prof.level);
    } else {
      EXPECT_EQ(prop.videoCodecType, MP4PROP_CODEC_AVC);
      EXPECT_EQ(prop.profileCode, prof.kind == clipkit::VideoKind::AvcMain ? MP4PROP_PROFILE_AVC_MAIN
                                                                           : MP4PROP_PROFILE_AVC_BASELINE);
    }
    EXPECT_GT(movie.GetPos(), 900);
    ASSERT_EQ(owner.notices.size(), 1u);
    EXPECT_EQ(owner.notices[0].thread, QThread::currentThread());
  }
}

// An anamorphic 16:9 TV picture plays undistorted: letterboxed by default, filling when asked.
TEST(MovieConvert, AnamorphicSourceKeepsItsShape) {
  MovieEnv env;
  ClipSpec spec;
  spec.width = 720;
  spec.height = 480;
  spec.sarNum = 32;
  spec.sarDen = 27;  // 16:9 display
  spec.durationMs = 400;
  fs::path src = env.clip("wide.mp4", spec);
  struct Case {
    int squeezed;
    bool bars;
  } cases[] = {{2, true}, {0, true}, {3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.squeezed);
    Movie movie;
    RecordingOwner owner;
    auto p = pcBlock(env, 3, &owner);  // 320 x 240
    p.squeezed = c.squeezed;
    fs::path out = convert(movie, src, p, owner);
    ASSERT_FALSE(out.empty());
    TrackInfo t;
    ASSERT_TRUE(readTracks(out, t));
    EXPECT_EQ(t.sarNum, t.sarDen);  // square pixels
    // 16:9 in 320 x 240: a 320 x 180 picture between bars of 30 rows.
    double top = meanLuma(out, 0, 0, 2, 320, 24);
    double middle = meanLuma(out, 0, 0, 40, 320, 160);
    EXPECT_GT(middle, 100);
    if (c.bars) EXPECT_LT(top, 30);
    else EXPECT_GT(top, 100);
  }
}

// Start and length select the span; the last piece takes a remainder under one second along.
TEST(MovieConvert, SpanAndLastPiece) {
  MovieEnv env;
  ClipSpec spec;
  spec.durationMs = 3000;
  fs::path src = env.clip("three.mp4", spec);
  struct Case {
    int64_t start;
    int length;
    bool last;
    int expectMs;
  } cases[] = {
      {1000, 1000, false, 1000},
      {1000, 1500, true, 2000},  // 500 ms would remain: converted with the piece
      {0, 1500, true, 1500},     // 1500 ms remain: the piece ends where asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start + c.length);
    Movie movie;
    RecordingOwner owner;
    auto p = pcBlock(env, 5, &owner);
    p.start = c.start;
    p.length = c.length;
    p.lastPiece = c.last;
    fs::path out = convert(movie, src, p, owner);
    ASSERT_FALSE(out.empty());
    TrackInfo t;
    ASSERT_TRUE(readTracks(out, t));
    EXPECT_NEAR((double)t.videoDurationMs, c.expectMs, 40);
    EXPECT_NEAR((double)movie.GetPos(), (double)(c.start + c.expectMs), 40);
  }
}

// Stop returns with the output closed and playable under its final name and exactly one
// 0x1400(2) queued; a second Stop queues nothing.
TEST(MovieConvert, StopKeepsAPlayableFileAndSendsOneNotice) {
  MovieEnv env;
  ClipSpec spec;
  spec.width = 320;
  spec.height = 240;
  spec.durationMs = 20000;
  spec.gop = 50;
  fs::path src = env.clip("long.mp4", spec);
  Movie movie;
  RecordingOwner owner;
  auto p = pcBlock(env, 0, &owner);
  ASSERT_EQ(movie.Clipwright(src.c_str(), &p, nullptr, false), ERR_MOVIE_NONE);
  while (movie.GetPos() == 0) QThread::msleep(5);
  movie.Stop();
  EXPECT_TRUE(owner.notices.empty());  // queued, not yet delivered
  QCoreApplication::processEvents();
  ASSERT_EQ(owner.notices.size(), 1u);
  EXPECT_EQ(owner.notices[0].msg, WM_END_OF_TRANSCODE);
  EXPECT_EQ(owner.notices[0].code, MOVIE_END_STOPPED);
  fs::path out = movie.GetMp4FilePath();
  EXPECT_EQ(movie.GetConvertFile(), out.string());
  EXPECT_FALSE(fs::exists(fs::path(out).replace_extension(".tmp")));
  TrackInfo t;
  ASSERT_TRUE(readTracks(out, t));
  EXPECT_GT(t.videoDurationMs, 0);
  EXPECT_LT(t.videoDurationMs, 20000);
  int64_t pos = movie.GetPos();
  EXPECT_GT(pos, 0);
  movie.Stop();
  QThread::msleep(20);
  QCoreApplication::processEvents();
  EXPECT_EQ(owner.notices.size(), 1u);
  EXPECT_EQ(movie.GetPos(), pos);
  // A preview of the last frame written, letterboxed to the size asked.
  std::vector<uint8_t> bits;
  int size = 0;
  EXPECT_EQ(movie.GetCurrentImage(bits, size, 80, 60), 0);
  EXPECT_EQ(size, 80 * 60 * 3);
}

// A destroyed Movie sends nothing more, not even what Stop queued.
TEST(MovieConvert, NoNoticeAfterDestruction) {
  MovieEnv env;
  ClipSpec spec;
  spec.durationMs = 3000;
  fs::path src = env.clip("three.mp4", spec);
  RecordingOwner owner;
  {
    Movie movie;
    auto p = pcBlock(env, 2, &owner);
    ASSERT_EQ(movie.Clipwright(src.c_str(), &p, nullptr, false), ERR_MOVIE_NONE);
    movie.Stop();
  }
  QThread::msleep(20);
  QCoreApplication::processEvents();
  EXPECT_TRUE(owner.notices.empty());
}

// Failed starts say why, send nothing, and leave no placeholder.
TEST(MovieConvert, FailedStartsReportTheReason) {
  MovieEnv env;
  ClipSpec spec;
  spec.durationMs = 500;
  fs::path src = env.clip("short.mp4", spec);
  Movie movie;
  RecordingOwner owner;
  auto p = pcBlock(env, 2, &owner);
  EXPECT_EQ(movie.Clipwright((env.clips / "gone.mp4").c_str(), &p, nullptr, false), ERR_MOVIE_NO_SOURCE);
  EXPECT_EQ(movie.GetMp4FilePath(), "");
  std::string missing = (env.root.path() / "nowhere").string();
  p.saveFolder = missing.c_str();
  EXPECT_EQ(movie.Clipwright(src.c_str(), &p, nullptr, false), ERR_MOVIE_NO_FOLDER);
  auto q = pcBlock(env, 2, &owner);
  q.toPC = 0;
  q.driveText = "Q:";
  EXPECT_EQ(movie.Clipwright(src.c_str(), &q, nullptr, false), ERR_MOVIE_NO_FOLDER);
  QCoreApplication::processEvents();
  EXPECT_TRUE(owner.notices.empty());
  EXPECT_TRUE(fs::is_empty(env.save));
}

// A write-protected card (the card's folder mounted again read-only): the start names the
// target as unusable, whether the player's folder is there already or would have to be made.
TEST(MovieConvert, AWriteProtectedCardIsReportedAsAnUnusableTarget) {
  MovieEnv env;
  ClipSpec spec;
  spec.durationMs = 500;
  fs::path src = env.clip("short.mp4", spec);
  fs::create_directories(env.card / "MP_ROOT" / "100ANV01");
  if (::mount(env.card.c_str(), env.card.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "no right to mount here";
  struct Unmount {
    const fs::path& at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{env.card};
  ASSERT_EQ(::mount(nullptr, env.card.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  for (int quality : {2, 7}) {  // AVC into the existing folder; MPEG-4 into a missing one
    SCOPED_TRACE(quality);
    Movie movie;
    RecordingOwner owner;
    auto p = pcBlock(env, quality, &owner);
    p.toPC = 0;
    p.driveText = "E:";
    EXPECT_EQ(movie.Clipwright(src.c_str(), &p, nullptr, false), ERR_MOVIE_NO_FOLDER);
    EXPECT_EQ(movie.GetMp4FilePath(), "");
  }
  QCoreApplication::processEvents();
}

// Onto a card: the player's folder and names; two conversions at once get distinct names.
TEST(MovieConvert, CardOutputsAndParallelNames) {
  MovieEnv env;
  ClipSpec spec;
  spec.durationMs = 600;
  fs::path src = env.clip("short.mp4", spec);
  Movie a, b;
  RecordingOwner owner;
  _tagMP4CONV_PARAM pa, pb;
  pa.quality = pb.quality = 7;
  pa.driveText = pb.driveText = "E:";
  pa.notifyWindow = pb.notifyWindow = &owner;
  ASSERT_EQ(a.Clipwright(src.c_str(), &pa, nullptr, false), ERR_MOVIE_NONE);
  ASSERT_EQ(b.Clipwright(src.c_str(), &pb, nullptr, false), ERR_MOVIE_NONE);
  EXPECT_NE(a.GetMp4FilePath(), b.GetMp4FilePath());
  owner.waitNotice();
  if (owner.notices.size() < 2) owner.waitNotice();
  ASSERT_EQ(owner.notices.size(), 2u);
  std::set<std::string> names;
  for (Movie* m : {&a, &b}) {
    fs::path out = m->GetMp4FilePath();
    EXPECT_EQ(out.parent_path(), env.card / "MP_ROOT" / "100MNV01");
    EXPECT_EQ(m->GetMaxNum(), 100);
    names.insert(out.filename().string());
    EXPECT_TRUE(Movie::IsCTNV(out.c_str()));
  }
  EXPECT_EQ(names, (std::set<std::string>{"M4V00001.MP4", "M4V00002.MP4"}));
}

// Copy-only is a byte copy; quality -1 re-muxes the span without re-encoding.
TEST(MovieConvert, CopyAndRemux) {
  MovieEnv env;
  ClipSpec spec;
  spec.durationMs = 2000;
  spec.gop = 5;
  fs::path src = env.clip("two.mp4", spec);
  {
    Movie movie;
    RecordingOwner owner;
    auto p = pcBlock(env, 3, &owner);
    Err_Movie r = movie.Clipwright(src.c_str(), &p, nullptr, true);
    ASSERT_EQ(r, ERR_MOVIE_NONE);
    ASSERT_TRUE(owner.waitNotice());
    EXPECT_EQ(owner.notices[0].code, MOVIE_END_DONE);
    std::string a, b;
    fs::path out = movie.GetMp4FilePath();
    EXPECT_EQ(fs::file_size(out), fs::file_size(src));
  }
  {
    Movie movie;
    RecordingOwner owner;
    auto p = pcBlock(env, -1, &owner);
    p.codecClass = 2;
    p.start = 0;
    p.length = 1000;
    p.title = "Re\xff\xfe\x01muxed\x7f";  // a file name's bytes, not all of them text
    fs::path out = convert(movie, src, p, owner);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.filename().string().substr(0, 4), "MAV0");
    TrackInfo t, s;
    ASSERT_TRUE(readTracks(out, t));
    ASSERT_TRUE(readTracks(src, s));
    EXPECT_EQ(t.width, s.width);  // not re-encoded
    EXPECT_EQ(t.title, "Re\uFFFD\uFFFDmuxed");
    EXPECT_NEAR((double)t.videoDurationMs, 1000, 250);
  }
}

// Sound of any layout and rate comes out as AAC at a rate the devices take, in the chosen form;
// a source without sound still gets its (silent) sound track.
TEST(MovieConvert, SoundOfAnyKind) {
  MovieEnv env;
  struct Case {
    int rate, channels, sound;
    int outRate, outChannels;
  } cases[] = {
      {32000, 6, 0, 48000, 2},  // 5.1 at 32 kHz: stereo
      {22050, 2, 1, 44100, 1},  // mono
      {0, 0, 0, 48000, 2},      // no sound at all
      {48000, 2, 2, 48000, 2},  // silent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate * 10 + c.channels);
    ClipSpec spec;
    spec.durationMs = 600;
    spec.sampleRate = c.rate;
    spec.channels = c.channels;
    fs::path src = env.clip("s" + std::to_string(c.rate) + "-" + std::to_string(c.channels) + ".mp4", spec);
    Movie movie;
    RecordingOwner owner;
    auto p = pcBlock(env, 6, &owner);
    p.sound = c.sound;
    fs::path out = convert(movie, src, p, owner);
    ASSERT_FALSE(out.empty());
    TrackInfo t;
    ASSERT_TRUE(readTracks(out, t));
    EXPECT_EQ(t.audioTracks, 1);
    EXPECT_EQ(t.audioCodec, "aac");
    EXPECT_EQ(t.sampleRate, c.outRate);
    EXPECT_EQ(t.channels, c.outChannels);
    EXPECT_NEAR((double)t.durationMs, 600, 120);
  }
}

// A card that is nearly full stops the conversion with code 2, the 4 GiB limit with code 4; both
// keep a playable file within the limit under its final name.
TEST(MovieConvert, TargetLimitsEndTheFileInTime) {
  MovieEnv env;
  ClipSpec spec;
  spec.width = 320;
  spec.height = 240;
  spec.durationMs = 6000;
  fs::path src = env.clip("six.mp4", spec);
  int64_t whole = 0;
  {
    Movie movie;
    RecordingOwner owner;
    auto p = pcBlock(env, 2, &owner);
    fs::path out = convert(movie, src, p, owner);
    ASSERT_FALSE(out.empty());
    whole = (int64_t)fs::file_size(out);
  }
  const int64_t limit = whole / 2;
  for (int code : {MOVIE_END_STOPPED, MOVIE_END_SIZE_LIMIT}) {
    SCOPED_TRACE(code);
    clipkit::testing::Limits limits;
    limits.spaceCheckEvery = 4 * 1024;
    if (code == MOVIE_END_SIZE_LIMIT) {
      limits.maxOutputBytes = limit;
    } else {
      limits.freeSpace = [limit](const fs::path&, int64_t written, uint64_t& freeBytes) {
        freeBytes = written > limit / 2 ? 1u << 20 : 1u << 30;  // the card fills up
        return true;
      };
    }
    clipkit::testing::setLimits(limits);
    Movie movie;
    RecordingOwner owner;
    auto p = pcBlock(env, 2, &owner);
    fs::path out = convert(movie, src, p, owner, code);
    clipkit::testing::setLimits({});
    ASSERT_FALSE(out.empty());
    TrackInfo t;
    ASSERT_TRUE(readTracks(out, t));
    EXPECT_GT(t.videoDurationMs, 0);
    EXPECT_LT(t.videoDurationMs, 6000);
    EXPECT_LE((int64_t)fs::file_size(out), limit);
    EXPECT_FALSE(fs::exists(fs::path(out).replace_extension(".tmp")));
  }
}

// A TV stream whose picture size and sound layout change midway converts into one timeline.
TEST(MovieConvert, StreamChangingMidwayKeepsOneTimeline) {
  MovieEnv env;
  ClipSpec first, second;
  first.container = second.container = "mpegts";
  first.width = 320;
  first.height = 240;
  second.width = 256;
  second.height = 144;
  second.sampleRate = 44100;
  second.channels = 1;
  second.offsetMs = 2000;
  fs::path a = env.clip("a.ts", first), b = env.clip("b.ts", second);
  fs::path joined = env.clips / "joined.ts";
  ASSERT_TRUE(joinFiles(joined, {a, b}));
  Movie movie;
  RecordingOwner owner;
  auto p = pcBlock(env, 3, &owner);
  fs::path out = convert(movie, joined, p, owner);
  ASSERT_FALSE(out.empty());
  TrackInfo t;
  ASSERT_TRUE(readTracks(out, t));
  EXPECT_NEAR((double)t.videoDurationMs, 4000, 150);
  EXPECT_NEAR((double)t.durationMs, 4000, 200);
}

// The owner may start again, or destroy the object, inside its notice handler.
TEST(MovieConvert, OwnerRestartsOrDestroysInItsHandler) {
  MovieEnv env;
  ClipSpec spec;
  spec.durationMs = 400;
  fs::path src = env.clip("tiny.mp4", spec);
  struct Owner : RecordingOwner {
    std::unique_ptr<Movie> movie;
    _tagMP4CONV_PARAM block;
    std::string source;
    Err_Movie restart = ERR_MOVIE_FAILED;
    void onMovieNotice(unsigned msg, int code) override {
      RecordingOwner::onMovieNotice(msg, code);
      if (notices.size() == 1) restart = movie->Clipwright(source.c_str(), &block, nullptr, false);
      else movie.reset();  // the second end: gone inside its own notice
    }
  } owner;
  owner.movie = std::make_unique<Movie>();
  owner.block = pcBlock(env, 5, &owner);
  owner.source = src.string();
  ASSERT_EQ(owner.movie->Clipwright(src.c_str(), &owner.block, nullptr, false), ERR_MOVIE_NONE);
  ASSERT_TRUE(owner.waitNotice());
  EXPECT_EQ(owner.restart, ERR_MOVIE_NONE);
  ASSERT_TRUE(owner.waitNotice());
  EXPECT_EQ(owner.notices[1].code, MOVIE_END_DONE);
  EXPECT_EQ(owner.movie, nullptr);
  int outputs = 0;
  for (const auto& e : fs::directory_iterator(env.save)) outputs += e.path().extension() == ".MP4";
  EXPECT_EQ(outputs, 2);
}

// A run that writes no picture keeps no file: a Stop at once, a card full before the first
// packet, a failure. One notice each; the output path then answers empty.
TEST(MovieConvert, NothingWrittenKeepsNoFile) {
  MovieEnv env;
  ClipSpec spec;
  spec.width = 640;
  spec.height = 480;
  spec.durationMs = 3000;
  fs::path plain = env.clip("plain.mp4", spec);
  spec.encrypt = true;
  fs::path locked = env.clip("locked.mp4", spec);
  enum class How { StopAtOnce, CardFull, Fails };
  struct Case {
    How how;
    unsigned msg;
    int code;
  } cases[] = {{How::StopAtOnce, WM_END_OF_TRANSCODE, MOVIE_END_STOPPED},
               {How::CardFull, WM_END_OF_TRANSCODE, MOVIE_END_STOPPED},
               {How::Fails, WM_DRP_ERROR, MOVIE_DRP_FAILED}};
  for (const Case& c : cases) {
    SCOPED_TRACE((int)c.how);
    clipkit::testing::Limits limits;
    if (c.how == How::CardFull)
      // Room at the start's check, the card full from the first packet on.
      limits.freeSpace = [asked = std::make_shared<int>(0)](const fs::path&, int64_t, uint64_t& freeBytes) {
        freeBytes = (*asked)++ == 0 ? 1u << 30 : 1u << 20;
        return true;
      };
    clipkit::testing::setLimits(limits);
    Movie movie;
    RecordingOwner owner;
    auto p = pcBlock(env, 2, &owner);
    fs::path src = c.how == How::Fails ? locked : plain;
    ASSERT_EQ(movie.Clipwright(src.c_str(), &p, nullptr, false), ERR_MOVIE_NONE);
    if (c.how == How::StopAtOnce) movie.Stop();
    ASSERT_TRUE(owner.waitNotice());
    clipkit::testing::setLimits({});
    QThread::msleep(20);
    QCoreApplication::processEvents();
    ASSERT_EQ(owner.notices.size(), 1u);
    EXPECT_EQ(owner.notices[0].msg, c.msg);
    EXPECT_EQ(owner.notices[0].code, c.code);
    EXPECT_EQ(movie.GetMp4FilePath(), "");
    EXPECT_EQ(movie.GetConvertFile(), "");
    EXPECT_TRUE(fs::is_empty(env.save));
  }
}

// Each output meets the level it declares: AVC frame size, macroblock rate, and the coded picture
// buffer drained at the level's rate never runs empty; MPEG-4 meets level 3's VBV buffer at its
// (documented) rate. A noisy picture makes the encoders spend all they may.
TEST(MovieConvert, OutputsMeetTheirDeclaredLevel) {
  MovieEnv env;
  ClipSpec spec;
  spec.width = 320;
  spec.height = 240;
  spec.fps = 30;
  spec.durationMs = 3000;
  spec.noise = true;
  fs::path src = env.clip("noise.mp4", spec);
  struct Limit {
    int idc, frameMbs, mbsPerSecond, kbps, cpbKbit;
  };
  const Limit avcLimits[] = {{12, 396, 6000, 384, 1000}, {13, 396, 11880, 768, 2000},
                             {21, 792, 19800, 4000, 4000}, {30, 1620, 40500, 10000, 10000}};
  for (const auto& prof : clipkit::kQualityProfiles) {
    SCOPED_TRACE(prof.name);
    Movie movie;
    RecordingOwner owner;
    auto p = pcBlock(env, prof.quality, &owner);
    fs::path out = convert(movie, src, p, owner);
    ASSERT_FALSE(out.empty());
    TrackInfo t;
    ASSERT_TRUE(readTracks(out, t));
    double rate = 0, buffer = 0;
    if (prof.kind == clipkit::VideoKind::Mpeg4Simple) {
      EXPECT_EQ(t.level, 3);
      rate = prof.nominalVideoKbps * 1000.0;
      buffer = 40 * 16384;
    } else {
      const Limit* l = nullptr;
      for (const Limit& c : avcLimits)
        if (c.idc == t.level) l = &c;
      ASSERT_NE(l, nullptr) << t.level;
      const int mbs = ((t.width + 15) / 16) * ((t.height + 15) / 16);
      EXPECT_LE(mbs, l->frameMbs);
      EXPECT_LE(mbs * t.fps, l->mbsPerSecond);
      rate = l->kbps * 1000.0;
      buffer = l->cpbKbit * 1000.0;
      // The peak and buffer the encoder ran with, as its settings text in the stream says.
      std::ifstream in(out, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), {});
      int peakKbps = 0, bufferKbit = 0;
      const size_t at = bytes.find("vbv_maxrate=");
      ASSERT_NE(at, std::string::npos);
      ASSERT_EQ(std::sscanf(bytes.c_str() + at, "vbv_maxrate=%d vbv_bufsize=%d", &peakKbps, &bufferKbit), 2);
      EXPECT_LE(peakKbps, l->kbps);
      EXPECT_LE(bufferKbit, l->cpbKbit);
    }
    // The buffer fills at the rate (from full) and each picture leaves it at its decoding time.
    double fullness = buffer, last = 0;
    for (const auto& [time, bytes] : videoPackets(out)) {
      fullness = std::min(buffer, fullness + rate * (time - last)) - bytes * 8.0;
      last = time;
      EXPECT_GE(fullness, 0) << "at " << time << " s";
      if (fullness < 0) break;
    }
  }
}
