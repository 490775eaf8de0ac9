// After the run: cover art in place, division, room left, converters without a block, TV sources.
#include "movie_test_support.h"

#include "clipkit/quality_profiles.h"
#include "clipkit/testing.h"
#include "fake_tv.h"
#include "fileprops/FileInfo.h"
#include "fileprops/movie_settings_file.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>

using namespace cliptest;

namespace {

// Converts source at quality into the save folder; the output path, empty on failure.
fs::path convertTo(MovieEnv& env, const fs::path& source, int quality) {
  return convertAt(env, source, quality, "Show", "2006/01/15 10:20:30");
}

bool oursWithTracks(const fs::path& p, int quality) {
  TrackInfo t;
  int kbps = 0;
  return readTracks(p, t) && t.videoTracks == 1 && t.audioTracks == 1 && Movie::IsCTNV(p.c_str()) &&
         Movie::IsMP4File2(p.c_str(), nullptr, nullptr, &kbps, nullptr) > 1 &&
         kbps == (int)clipkit::qualityProfile(quality)->nominalVideoKbps;
}

}  // namespace

// Cover art goes in without moving the media data; the file stays ours and whole.
TEST(MovieAfter, CoverArtInPlace) {
  MovieEnv env;
  ClipSpec spec;
  spec.durationMs = 1000;
  fs::path out = convertTo(env, env.clip("c.mp4", spec), 4);
  ASSERT_FALSE(out.empty());
  MovieMetaData before;
  ASSERT_EQ(Movie::GetMovieMetaData(out.c_str(), &before), 0);
  EXPECT_EQ(before.title, "Show");
  EXPECT_EQ(before.year, 2006);
  EXPECT_EQ(before.month, 1);
  EXPECT_EQ(before.hour, 10);
  EXPECT_EQ(before.videoBitRate, 768);  // the profile's nominal rate
  int w = 160, h = 120, size = 0;
  std::vector<uint8_t> bits;
  ASSERT_EQ(Movie::GetThumbnail(out.c_str(), w, h, 0, bits, size), 0);
  auto sizeBefore = fs::file_size(out);
  ASSERT_EQ(Movie::CreateMP4AddFiles(out.c_str(), bits.data(), size, w, h), 0);
  ASSERT_EQ(Movie::CreateMP4AddFiles(out.c_str(), bits.data(), size, w, h), 0);  // replaced
  EXPECT_GT(fs::file_size(out), sizeBefore);
  EXPECT_TRUE(oursWithTracks(out, 4));
  MovieMetaData after;
  ASSERT_EQ(Movie::GetMovieMetaData(out.c_str(), &after), 0);
  EXPECT_EQ(after.title, "Show");
  EXPECT_EQ(after.duration, before.duration);
  EXPECT_EQ(Movie::IsSupport(out.c_str()), 0);
  EXPECT_EQ(Movie::CreateMP4AddFiles((env.save / "none.MP4").c_str(), bits.data(), size, w, h), -1);
}

// The forms for a folder held by descriptor reach the file of that name in it and nothing else:
// a link (even to our own output), a FIFO or a name with a folder in it is refused at once, and
// the file behind a link stays as it was.
TEST(MovieAfter, FormsForAHeldFolderUseOnlyARegularFileOfThatName) {
  MovieEnv env;
  ClipSpec spec;
  spec.durationMs = 1000;
  const fs::path out = convertTo(env, env.clip("held.mp4", spec), 4);
  ASSERT_FALSE(out.empty());
  const lp::Fd folder(::open(env.save.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.valid());
  fs::create_symlink(out, env.save / "link.MP4");
  ASSERT_EQ(::mkfifo((env.save / "fifo.MP4").c_str(), 0600), 0);
  const std::string own = out.filename().string();
  struct Form {
    const char* name;
    std::function<bool(const std::string& name)> works;
  };
  const Form forms[] = {
      {"GetMovieMetaDataAt", [&](const std::string& n) {
         MovieMetaData record;
         return Movie::GetMovieMetaDataAt(folder.get(), n.c_str(), &record) == 0 && record.title == "Show";
       }},
      {"GetMP4MetaDataAt", [&](const std::string& n) {
         MovieMetaData record;
         return Movie::GetMP4MetaDataAt(folder.get(), n.c_str(), &record) == 0 && record.duration > 0;
       }},
      {"GetThumbnailAt and CreateMP4AddFilesAt", [&](const std::string& n) {
         int w = 160, h = 120, size = 0;
         std::vector<uint8_t> bits;
         return Movie::GetThumbnailAt(folder.get(), n.c_str(), w, h, 0, bits, size) == 0 &&
                Movie::CreateMP4AddFilesAt(folder.get(), n.c_str(), bits.data(), size, w, h) == 0;
       }},
      {"DivideMP4At", [&](const std::string& n) {
         std::ofstream(env.save / "piece.MP4");  // the placeholder
         int64_t position = 0;
         return Movie::DivideMP4At(folder.get(), n.c_str(), "piece.MP4", position, 500, false, "Piece") == 0;
       }},
  };
  for (const Form& form : forms) {
    const auto sizeBefore = fs::file_size(out);
    for (const std::string& refused : std::vector<std::string>{"link.MP4", "fifo.MP4", "../save/" + own, "none.MP4"})
      EXPECT_FALSE(form.works(refused)) << form.name << " on " << refused;
    EXPECT_EQ(fs::file_size(out), sizeBefore) << form.name;
    EXPECT_TRUE(form.works(own)) << form.name;
  }
  TrackInfo piece;
  ASSERT_TRUE(readTracks(env.save / "piece.MP4", piece));
  EXPECT_EQ(piece.title, "Piece");
  TrackInfo covered;
  ASSERT_TRUE(readTracks(out, covered));
  EXPECT_EQ(covered.coverWidth, 160);
}

// An index the in-place rebuild cannot carry over is left alone instead of being corrupted: a
// 64-bit box header or a size of 0 inside it, a 64-bit header cut off at the end of the file.
TEST(MovieAfter, CoverArtLeavesOddIndexUntouched) {
  MovieEnv env;
  auto be32 = [](uint64_t v) {
    return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
  };
  auto box = [&](const char* type, const std::string& body) {
    return be32(8 + body.size()) + type + body;
  };
  const std::string ftyp = box("ftyp", "isom" + be32(0));
  const std::string wideUdta = be32(1) + "udta" + be32(0) + be32(16 + 8) + box("free", "");
  const std::string openEnded = be32(0) + "mvhd" + std::string(8, '\0');
  const std::string cutHeader = be32(1) + "mdat" + be32(0);  // 12 of its 16 header bytes
  const std::string cases[] = {
      ftyp + box("moov", box("mvhd", std::string(8, '\0')) + wideUdta),
      ftyp + box("moov", openEnded),
      ftyp + box("moov", box("mvhd", std::string(8, '\0'))) + cutHeader,
  };
  const int w = 16, h = 16;
  std::vector<uint8_t> bits((w * 3 + 3) / 4 * 4 * h, 0x80);
  for (const std::string& bytes : cases) {
    fs::path file = env.save / "odd.MP4";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_LT(Movie::CreateMP4AddFiles(file.c_str(), bits.data(), (int)bits.size(), w, h), 0);
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  }
}

// Damaged box sizes inside a real index: every walk over the boxes ends at once (a size that
// steps backwards once made the search for fragments loop for good), the file reads as it did,
// and cover art leaves it untouched.
TEST(MovieAfter, DamagedBoxSizesEndTheWalk) {
  MovieEnv env;
  ClipSpec spec;
  spec.durationMs = 1000;
  const fs::path clip = env.clip("walk.mp4", spec);
  auto bytesOf = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto be32 = [](uint64_t v) {
    return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
  };
  auto be64 = [&](uint64_t v) { return be32(v >> 32) + be32(v & 0xFFFFFFFFu); };
  const std::string original = bytesOf(clip);
  // The encoder writes the index last; the damaged child goes at its end, so no media offset moves.
  const size_t moovAt = original.rfind("moov") - 4;
  ASSERT_EQ(original.size() - moovAt,
            (size_t)(uint8_t)original[moovAt] << 24 | (size_t)(uint8_t)original[moovAt + 1] << 16 |
                (size_t)(uint8_t)original[moovAt + 2] << 8 | (uint8_t)original[moovAt + 3]);
  int kind = 0;
  ASSERT_TRUE(Movie::ReadMP4Property(clip.c_str(), &kind, nullptr, nullptr));
  const std::string freeBox = be32(16) + "free" + std::string(8, '\0');
  const struct {
    const char* name;
    std::string tail;  // appended to the index's children
  } cases[] = {
      {"64-bit size stepping back onto a box before it", freeBox + be32(1) + "free" + be64(-16)},
      {"size 0", be32(0) + "free" + std::string(8, '\0')},
      {"64-bit size below its header", be32(1) + "free" + be64(8)},
      {"size past the index", be32(64) + "free" + std::string(8, '\0')},
      {"64-bit size past the index", be32(1) + "free" + be64(1ull << 40)},
      {"64-bit header cut by the index's end", be32(1) + "free"},
  };
  const int w = 16, h = 16;
  std::vector<uint8_t> bits((w * 3 + 3) / 4 * 4 * h, 0x80);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string moov = be32(original.size() - moovAt + c.tail.size()) +
                             original.substr(moovAt + 4) + c.tail;
    const std::string bytes = original.substr(0, moovAt) + moov;
    const fs::path file = env.save / "walk.MP4";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    int damagedKind = 0;
    EXPECT_TRUE(Movie::ReadMP4Property(file.c_str(), &damagedKind, nullptr, nullptr));
    EXPECT_EQ(damagedKind, kind);
    EXPECT_EQ(Movie::CreateMP4AddFiles(file.c_str(), bits.data(), (int)bits.size(), w, h), -3);
    EXPECT_EQ(bytesOf(file), bytes);
  }
}

// A fragmented MP4 is refused as it stands: cover art would break it, and a player must not get
// it byte for byte (a re-mux, which writes a plain MP4, may: its kind stays).
TEST(MovieAfter, FragmentedMp4IsLeftAlone) {
  MovieEnv env;
  ClipSpec spec;
  spec.durationMs = 1000;
  spec.fragmented = true;
  fs::path file = env.clip("fragments.mp4", spec);
  auto bytesOf = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = bytesOf(file);
  const int w = 16, h = 16;
  std::vector<uint8_t> bits((w * 3 + 3) / 4 * 4 * h, 0x80);
  EXPECT_EQ(Movie::CreateMP4AddFiles(file.c_str(), bits.data(), (int)bits.size(), w, h), -3);
  EXPECT_EQ(bytesOf(file), before);
  EXPECT_EQ(Movie::IsMP4File2(file.c_str(), nullptr, nullptr, nullptr, nullptr), 4);  // Baseline
  int kind = 0;
  ASSERT_TRUE(Movie::ReadMP4Property(file.c_str(), &kind, nullptr, nullptr));
  EXPECT_EQ(kind, 1);
  MP4Prop prop;
  ASSERT_TRUE(Movie::ReadMP4Property(file.c_str(), &prop));
  EXPECT_EQ(prop.videoValid, 0);
}

// Division cuts without re-encoding; the pieces add up to the whole and stay ours.
TEST(MovieAfter, DividePiecesAddUp) {
  MovieEnv env;
  ClipSpec spec;
  spec.durationMs = 3000;
  fs::path out = convertTo(env, env.clip("d.mp4", spec), 2);  // key frame every 2 s at 30 fps
  ASSERT_FALSE(out.empty());
  int w = 160, h = 120, size = 0;
  std::vector<uint8_t> bits;
  ASSERT_EQ(Movie::GetThumbnail(out.c_str(), w, h, 0, bits, size), 0);
  ASSERT_EQ(Movie::CreateMP4AddFiles(out.c_str(), bits.data(), size, w, h), 0);
  TrackInfo whole;
  ASSERT_TRUE(readTracks(out, whole));
  int64_t position = 0, total = 0;
  const int64_t part = 1500;
  for (int k = 1; position < whole.videoDurationMs; ++k) {
    fs::path target = env.save / ("PART" + std::to_string(k) + ".MP4");
    std::ofstream(target).close();  // the caller's empty placeholder
    bool last = position + part >= whole.videoDurationMs;
    std::string title = "Show (" + std::to_string(k) + ")";
    int64_t at = position;
    ASSERT_EQ(Movie::DivideMP4(out.c_str(), target.c_str(), at, part, last, title.c_str()), 0);
    TrackInfo t;
    ASSERT_TRUE(readTracks(target, t));
    EXPECT_EQ(t.title, title);
    EXPECT_TRUE(oursWithTracks(target, 2));
    total += t.videoDurationMs;
    position += part;
    ASSERT_LT(k, 5);
  }
  EXPECT_NEAR((double)total, (double)whole.videoDurationMs, 1000.0 / 30 + 1);
  int64_t pos = 0;
  EXPECT_EQ(Movie::DivideMP4((env.save / "gone.MP4").c_str(), (env.save / "x.MP4").c_str(), pos, 1000,
                             false, "x"),
            -1);
  EXPECT_FALSE(fs::exists(env.save / "gone.MP4"));
}

// Room on a drive at the rate the batches write, the user's MOVIE_QUALITY profile (with the
// installer's rates), whatever class they pass; only without a profile does the class tell the
// rate. Never below 0; an unknown drive has none.
TEST(MovieAfter, DivideDurationAtTheWrittenRate) {
  MovieEnv env;
  // A 16 MiB card with 14 MiB free, as the probe reports it.
  constexpr uint64_t kFree = 14ull << 20;
  clipkit::testing::Limits limits;
  limits.freeSpace = [](const fs::path&, int64_t, uint64_t& freeBytes) {
    freeBytes = kFree;
    return true;
  };
  clipkit::testing::setLimits(limits);
  auto user = lp::reg::Key::create(lp::reg::Hive::CurrentUser, fileprops::kSettingsKeyPath);
  auto machine = lp::reg::Key::create(lp::reg::Hive::LocalMachine, "SOFTWARE\\Orvane Corporation\\Lumaport 3");
  ASSERT_TRUE(user.valid() && machine.valid());
  const struct {
    int quality;
    uint32_t installedVideoKbps, installedAudioKbps;  // 0 counts as missing
    int classRates[4];                                // kbit/s expected for the classes 0-3
  } cases[] = {
      {3, 0, 0, {480, 480, 480, 480}},            // 384 + 96: 101 s of it once fitted here
      {0, 0, 0, {3128, 3128, 3128, 3128}},
      {3, 3000, 128, {3128, 3128, 3128, 3128}},
      {8, 0, 0, {448, 448, 448, 448}},
      {-1, 0, 0, {768, 384, 192, 96}},            // outputs copied from their sources
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quality);
    user.writeDword("MOVIE_QUALITY", (uint32_t)c.quality);
    machine.writeDword("AVC_MAIN_NO_VIDEO", c.installedVideoKbps);
    machine.writeDword("AVC_MAIN_NO_AUDIO", c.installedAudioKbps);
    for (int bitRateClass = 0; bitRateClass < 4; ++bitRateClass) {
      // The free room less the index's and the entry's shares.
      const double seconds = (kFree - 200000.0 - 262144.0) * 8 / (c.classRates[bitRateClass] * 1000.0);
      EXPECT_NEAR((double)Movie::GetDivieDuration("E:", bitRateClass), seconds, 1.0);
    }
  }
  user.writeDword("MOVIE_QUALITY", 3);
  EXPECT_GT(Movie::GetDivieDuration("E:", 1), 220);
  EXPECT_EQ(Movie::GetDivieDuration("Q:", 0), 0);
  EXPECT_GE(Movie::GetDivieDuration("", 2), 0);
  limits.freeSpace = [](const fs::path&, int64_t, uint64_t& freeBytes) {
    freeBytes = 100000;  // below the index's share
    return true;
  };
  clipkit::testing::setLimits(limits);
  EXPECT_EQ(Movie::GetDivieDuration("E:", 0), 0);
  clipkit::testing::setLimits({});
}

// The converters without a block take the handed-over settings and write into the save folder.
TEST(MovieAfter, BlocklessConverterUsesHandedOverSettings) {
  MovieEnv env;
  fileprops::MovieSettings s;
  s.quality = 8;
  s.sound = 1;
  s.squeezed = 2;
  if (!fileprops::writeMovieSettingsFile(s)) GTEST_SKIP() << "settings hand-over not available";
  EXPECT_EQ(Movie::GetCurrentMode(), 8);
  ClipSpec spec;
  spec.durationMs = 800;
  fs::path src = env.clip("rss.mp4", spec);
  setBlocklessSaveFolder(env);
  Movie movie;
  MovieNoticeQueue queue;
  std::string out;
  ASSERT_EQ(movie.ConverterVideo(src.c_str(), out, &queue), ERR_MOVIE_NONE);
  MovieNoticeQueue::Notice n;
  ASSERT_TRUE(queue.take(n, 60000));
  EXPECT_EQ(n.msg, WM_END_OF_TRANSCODE);
  EXPECT_EQ(n.code, MOVIE_END_DONE);
  EXPECT_EQ(fs::path(out).parent_path(), env.save);
  EXPECT_EQ(fs::path(out).filename().string().substr(0, 4), "M4V0");
  TrackInfo t;
  ASSERT_TRUE(readTracks(out, t));
  EXPECT_EQ(t.channels, 1);
  EXPECT_NEAR(t.fps, 15, 0.01);
  // The recording converter takes a span: up to the limit its caller gives.
  Movie recorder;
  std::string recorded;
  ASSERT_EQ(recorder.ConverterRecordedMCE(src.c_str(), recorded, &queue, 0, 400), ERR_MOVIE_NONE);
  ASSERT_TRUE(queue.take(n, 60000));
  EXPECT_EQ(n.code, MOVIE_END_DONE);
  EXPECT_NE(recorded, out);
  ASSERT_TRUE(readTracks(recorded, t));
  EXPECT_NEAR((double)t.videoDurationMs, 400, 1000.0 / 15 + 1);
}

// Capsules and content ids through the TV source; none on a real machine.
TEST(MovieAfter, TvSourceCapsules) {
  MovieEnv env;
  EXPECT_NE(Movie::IsValidRBCapsule(1), 0);
  EXPECT_EQ(Movie::ResolveContentID("rec-1"), "");
  std::string none = "x";
  EXPECT_EQ(Movie::GetAllUsersInfoFileName(none), 0);
  EXPECT_EQ(none, "");
  ClipSpec spec;
  spec.durationMs = 1200;
  FakeTv tv;
  tv.clips[1] = env.clip("capsule.mp4", spec);
  Movie::SetTvSource(&tv);
  EXPECT_EQ(Movie::IsValidRBCapsule(1), 0);
  EXPECT_NE(Movie::IsValidRBCapsule(2), 0);
  EXPECT_EQ(Movie::ResolveContentID("rec-1"), tv.clips[1].string());
  MovieMetaData md;
  ASSERT_EQ(Movie::GetMovieRBMetaData(1, &md), 0);
  EXPECT_EQ(md.title, tv.clips[1].string());
  EXPECT_NEAR(md.duration, 1200, 80);
  std::vector<uint8_t> bits;
  EXPECT_EQ(Movie::GetRbThumnail(1, 80, 60, bits), 0);
  EXPECT_EQ(bits.size(), 80u * 60 * 3);
  Movie movie;
  RecordingOwner owner;
  _tagMP4CONV_PARAM p;
  p.quality = 5;
  p.capsuleId = 1;
  p.driveText = "E:";
  p.notifyWindow = &owner;
  ASSERT_EQ(movie.ConverterRBCapsule(&p), ERR_MOVIE_NONE);
  ASSERT_TRUE(owner.waitNotice());
  EXPECT_EQ(owner.notices[0].code, MOVIE_END_DONE);
  EXPECT_EQ(fs::path(movie.GetMp4FilePath()).parent_path(), env.card / "MP_ROOT" / "100ANV01");
  p.capsuleId = 2;
  EXPECT_NE(movie.ConverterRBCapsule(&p), ERR_MOVIE_NONE);
  Movie::SetTvSource(nullptr);
}
