// A shared save folder where others plant links and FIFOs: every writing road (transcode, re-mux,
// copy, division, cover art) writes only files of its own, never through nor over what was
// planted, before the start or between the reservation and the writing; and the reservations a
// killed conversion left are cleared by the next one.
#include "movie_test_support.h"

#include "clipkit/testing.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

extern char** environ;

using namespace cliptest;

namespace {

enum class Road { Transcode, Remux, Copy, Division };
enum class Plant { DanglingLink, LinkToPrivateFile, Fifo };
enum class At { Temporary, Final };
enum class When { BeforeStart, AfterReservation };

const char* nameOf(Road r) {
  switch (r) {
    case Road::Transcode: return "transcode";
    case Road::Remux: return "re-mux";
    case Road::Copy: return "copy";
    case Road::Division: return "division";
  }
  return "";
}

// A private file of someone else's, beside the save folder; the dangling link points next to it.
struct Outside {
  explicit Outside(const fs::path& root) : dir(root / "victim") {
    fs::create_directories(dir);
    lp::test::writeTextFile(privateFile(), "private");
    fs::permissions(privateFile(), fs::perms::owner_read | fs::perms::owner_write);
  }
  fs::path privateFile() const { return dir / "private.txt"; }
  fs::path missing() const { return dir / "created.txt"; }
  // Nothing made there, nothing changed.
  void expectUntouched() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"private.txt"});
    std::string text;
    EXPECT_TRUE(lp::files::readAll(privateFile(), text));
    EXPECT_EQ(text, "private");
    EXPECT_EQ(fs::status(privateFile()).permissions() & fs::perms(0777),
              fs::perms::owner_read | fs::perms::owner_write);
  }
  fs::path dir;
};

// Puts the planted entry at the name (what stood there is removed, as an attacker would).
void plant(Plant kind, const fs::path& at, const Outside& outside) {
  std::error_code ec;
  fs::remove(at, ec);
  if (kind == Plant::Fifo) ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0);
  else fs::create_symlink(kind == Plant::DanglingLink ? outside.missing() : outside.privateFile(), at);
}

bool stillPlanted(Plant kind, const fs::path& at) {
  const fs::file_status st = fs::symlink_status(at);
  return kind == Plant::Fifo ? fs::is_fifo(st) : fs::is_symlink(st);
}

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Test limits for one scope, the real ones afterwards.
struct ScopedHook {
  explicit ScopedHook(std::function<void(const fs::path&)> reserved) {
    clipkit::testing::Limits limits;
    limits.reserved = std::move(reserved);
    clipkit::testing::setLimits(limits);
  }
  ~ScopedHook() { clipkit::testing::setLimits({}); }
};

struct Result {
  bool ok = false;  // done, and the output is kept
  fs::path output;
  int code = 0;  // the notice's code, or what the division returned
};

// One conversion road into the save folder ("MAQ0" names on every road); the division cuts the
// source into the caller's placeholder "MAQ00001.MP4".
Result runRoad(Road road, MovieEnv& env, const fs::path& source) {
  Result result;
  if (road == Road::Division) {
    const fs::path target = env.save / "MAQ00001.MP4";
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(target, ec))) std::ofstream(target).close();
    int64_t position = 0;
    result.code = Movie::DivideMP4(source.c_str(), target.c_str(), position, 1000, false, "Piece");
    result.ok = result.code == 0;
    if (result.ok) result.output = target;
    return result;
  }
  Movie movie;
  RecordingOwner owner;
  _tagMP4CONV_PARAM p = pcBlock(env, road == Road::Remux ? -1 : 2, &owner);
  p.codecClass = 1;
  if (movie.Clipwright(source.c_str(), &p, nullptr, road == Road::Copy) != ERR_MOVIE_NONE) return result;
  EXPECT_TRUE(owner.waitNotice());
  if (!owner.notices.empty()) result.code = owner.notices.back().code;
  result.ok = !owner.notices.empty() && owner.notices.back().msg == WM_END_OF_TRANSCODE &&
              owner.notices.back().code == MOVIE_END_DONE;
  result.output = movie.GetMp4FilePath();
  if (!result.ok) {
    EXPECT_TRUE(result.output.empty());
  }
  return result;
}

bool playable(const fs::path& p) {
  TrackInfo t;
  return fs::is_regular_file(fs::symlink_status(p)) && readTracks(p, t) && t.videoTracks == 1;
}

fs::path temporaryOf(const fs::path& output) { return fs::path(output).replace_extension(".tmp"); }

}  // namespace

// Every road, each kind of planted entry, at the temporary and at the final name, before the
// start and between the reservation and the writing.
TEST(MoviePlanted, NoRoadWritesThroughOrOverWhatWasPlanted) {
  MovieEnv env;
  ClipSpec spec;
  spec.durationMs = 2000;
  spec.gop = 10;
  const fs::path source = env.clip("src.mp4", spec);
  for (Road road : {Road::Transcode, Road::Remux, Road::Copy, Road::Division})
    for (When when : {When::BeforeStart, When::AfterReservation})
      for (At at : {At::Temporary, At::Final})
        for (Plant kind : {Plant::DanglingLink, Plant::LinkToPrivateFile, Plant::Fifo}) {
          if (road == Road::Division && when == When::BeforeStart && at == At::Final) continue;  // below
          SCOPED_TRACE(std::string(nameOf(road)) + (when == When::BeforeStart ? " before" : " racing") +
                       (at == At::Temporary ? " at .tmp" : " at .MP4") + " kind " +
                       std::to_string(static_cast<int>(kind)));
          fs::remove_all(env.save);
          fs::create_directories(env.save);
          Outside outside(env.root.path());
          const fs::path first = env.save / "MAQ00001.MP4";
          fs::path planted = at == At::Temporary ? temporaryOf(first) : first;
          Result r;
          if (when == When::BeforeStart) {
            plant(kind, planted, outside);
            r = runRoad(road, env, source);
          } else {
            ScopedHook hook([&](const fs::path& output) {
              planted = at == At::Temporary ? temporaryOf(output) : output;
              plant(kind, planted, outside);
            });
            r = runRoad(road, env, source);
          }
          outside.expectUntouched();
          EXPECT_TRUE(stillPlanted(kind, planted));
          if (when == When::BeforeStart && road != Road::Division) {
            // The number is skipped; the next one is written whole.
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.output, env.save / "MAQ00002.MP4");
            EXPECT_TRUE(playable(r.output));
            EXPECT_EQ(namesIn(env.save),
                      (std::set<std::string>{planted.filename().string(), "MAQ00002.MP4"}));
          } else {
            // The run fails; what it made is gone, what was planted stays as it was.
            EXPECT_FALSE(r.ok);
            std::set<std::string> left{planted.filename().string()};
            if (road == Road::Division && at == At::Temporary) left.insert("MAQ00001.MP4");
            EXPECT_EQ(namesIn(env.save), left);
          }
        }
}

// A file system that keeps modes and owners yet has neither no-replace renames nor hard links
// (FAT or exFAT through FUSE, as the tests make it act): in a folder only this account can change
// every road finishes; in one other accounts can write no road replaces a name without that
// guarantee: each fails, says why, and leaves nothing.
TEST(MoviePlanted, EveryRoadFinishesOnACardWithoutNoReplaceRenamesOrLinks) {
  MovieEnv env;
  ClipSpec spec;
  spec.durationMs = 1000;
  const fs::path source = env.clip("src.mp4", spec);
  clipkit::testing::Limits fuseFat;
  fuseFat.actAsFuseFat = true;
  clipkit::testing::setLimits(fuseFat);
  for (const bool shared : {false, true})
    for (Road road : {Road::Transcode, Road::Remux, Road::Copy, Road::Division}) {
      SCOPED_TRACE(std::string(nameOf(road)) + (shared ? " into a folder others can write" : " into our own folder"));
      fs::remove_all(env.save);
      fs::create_directories(env.save);
      fs::permissions(env.save, shared ? fs::perms(01777) : fs::perms(0755));
      const Result r = runRoad(road, env, source);
      EXPECT_EQ(r.ok, !shared);
      if (shared) {
        EXPECT_EQ(r.code, road == Road::Division ? -17 : MOVIE_DRP_UNSAFE_RENAME);
        EXPECT_TRUE(namesIn(env.save).empty());
      } else {
        EXPECT_TRUE(playable(r.output));
        EXPECT_EQ(namesIn(env.save), (std::set<std::string>{r.output.filename().string()}));
      }
    }
  clipkit::testing::setLimits({});
}

// Real exFAT cards mounted through FUSE, whose folders and files show the mount's mode and owner
// whatever was asked: exfat-fuse's defaults (every entry 0777), a umask of 000 or 022, a dmask of
// 077, and a card mounted for another account. A conversion, a copy and a division of its output
// into a placeholder beside it each finish with one file under its name and nothing else left.
TEST(MoviePlanted, ConversionsAndDivisionsFinishOnExfatCardsMountedThroughFuse) {
  MovieEnv env;
  ClipSpec spec;
  spec.durationMs = 2000;
  spec.gop = 10;
  const fs::path source = env.clip("src.mp4", spec);
  for (const char* options : {"", "umask=000", "umask=022", "dmask=077", "uid=65534,gid=65534,umask=022"}) {
    SCOPED_TRACE(std::string("mounted with \"") + options + "\"");
    lp::test::ScopedFuseExfat card(env.root.path() / "fuse", options);
    if (!card.skipReason().empty()) GTEST_SKIP() << card.skipReason();
    lp::drives::Drive e;
    e.letter = 'E';
    e.root = card.root();
    lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries({e}));
    fs::path converted;
    for (const bool copy : {false, true}) {
      SCOPED_TRACE(copy ? "copy" : "conversion");
      Movie movie;
      RecordingOwner owner;
      _tagMP4CONV_PARAM p = pcBlock(env, 2, &owner);
      p.toPC = 0;
      p.driveText = "E:";
      ASSERT_EQ(movie.Clipwright(source.c_str(), &p, nullptr, copy), ERR_MOVIE_NONE);
      ASSERT_TRUE(owner.waitNotice());
      EXPECT_EQ(owner.notices.back().msg, WM_END_OF_TRANSCODE);
      EXPECT_EQ(owner.notices.back().code, MOVIE_END_DONE);
      const fs::path output = movie.GetMp4FilePath();
      EXPECT_TRUE(playable(output));
      EXPECT_TRUE(lp::files::isInside(output, card.root()));
      EXPECT_FALSE(fs::exists(temporaryOf(output)));
      if (!copy) converted = output;
    }
    ASSERT_FALSE(converted.empty());
    const fs::path piece = converted.parent_path() / "MAQ09999.MP4";
    std::ofstream(piece).close();
    int64_t position = 0;
    EXPECT_EQ(Movie::DivideMP4(converted.c_str(), piece.c_str(), position, 1000, false, "Piece"), 0);
    EXPECT_TRUE(playable(piece));
    EXPECT_FALSE(fs::exists(temporaryOf(piece)));
    lp::drives::DriveTable::setProcessTable(nullptr);
  }
}

// A placeholder replaced by a link or a FIFO, or another account's file, before the division
// starts: refused, nothing written.
TEST(MoviePlanted, DivisionRefusesAPlaceholderThatIsNotAnEmptyFileOfOurs) {
  MovieEnv env;
  ClipSpec spec;
  spec.durationMs = 2000;
  const fs::path source = env.clip("src.mp4", spec);
  Outside outside(env.root.path());
  for (Plant kind : {Plant::DanglingLink, Plant::LinkToPrivateFile, Plant::Fifo}) {
    const fs::path target = env.save / "MAQ00001.MP4";
    plant(kind, target, outside);
    int64_t position = 0;
    EXPECT_EQ(Movie::DivideMP4(source.c_str(), target.c_str(), position, 1000, false, "Piece"), -16);
    outside.expectUntouched();
    EXPECT_TRUE(stillPlanted(kind, target));
    EXPECT_EQ(namesIn(env.save), std::set<std::string>{"MAQ00001.MP4"});
  }
  // Another account's empty file, on a file system that keeps owners.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
  const fs::path target = env.save / "MAQ00001.MP4";
  fs::remove(target);
  std::ofstream(target).close();
  ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
  int64_t position = 0;
  EXPECT_EQ(Movie::DivideMP4(source.c_str(), target.c_str(), position, 1000, false, "Piece"), -16);
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(namesIn(env.save), std::set<std::string>{"MAQ00001.MP4"});
}

// Cover art goes only into a file of our own under that very name.
TEST(MoviePlanted, CoverArtNeverWritesThroughAPlantedName) {
  MovieEnv env;
  ClipSpec spec;
  spec.durationMs = 1000;
  const fs::path source = env.clip("src.mp4", spec);
  Outside outside(env.root.path());
  int w = 160, h = 120, size = 0;
  std::vector<uint8_t> bits;
  ASSERT_EQ(Movie::GetThumbnail(source.c_str(), w, h, 0, bits, size), 0);
  for (Plant kind : {Plant::DanglingLink, Plant::LinkToPrivateFile, Plant::Fifo}) {
    const fs::path output = env.save / "MAQ00001.MP4";
    plant(kind, output, outside);
    EXPECT_LT(Movie::CreateMP4AddFiles(output.c_str(), bits.data(), size, w, h), 0);
    outside.expectUntouched();
    EXPECT_TRUE(stillPlanted(kind, output));
  }
  // A second name of an MP4 (a hard link to someone's video) is refused too.
  fs::remove(env.save / "MAQ00001.MP4");
  fs::copy_file(source, env.save / "theirs.mp4");
  fs::create_hard_link(env.save / "theirs.mp4", env.save / "MAQ00001.MP4");
  const auto before = fs::file_size(env.save / "theirs.mp4");
  EXPECT_LT(Movie::CreateMP4AddFiles((env.save / "MAQ00001.MP4").c_str(), bits.data(), size, w, h), 0);
  EXPECT_EQ(fs::file_size(env.save / "theirs.mp4"), before);
}

// The body of the child the next test kills: converts into the folder it is given and stays
// between the reservation and the writing until it is killed.
TEST(MovieLeftovers, DISABLED_ChildConvertsUntilKilled) {
  const char* save = std::getenv("LP_TEST_CHILD_SAVE");
  const char* source = std::getenv("LP_TEST_CHILD_SOURCE");
  if (!save || !source) GTEST_SKIP() << "only run as the child of KilledRunsLeaveNothingForGood";
  ScopedHook hook([](const fs::path&) {
    for (;;) ::pause();
  });
  Movie movie;
  RecordingOwner owner;
  _tagMP4CONV_PARAM p;
  p.quality = 2;
  p.toPC = 1;
  p.saveFolder = save;
  p.notifyWindow = &owner;
  ASSERT_EQ(movie.Clipwright(source, &p, nullptr, false), ERR_MOVIE_NONE);
  for (;;) ::pause();
}

namespace {

// A real process of the test binary converting into save, held after its reservation.
pid_t startChild(const fs::path& save, const fs::path& source) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("LP_TEST_CHILD_SAVE=" + save.string());
  env.push_back("LP_TEST_CHILD_SOURCE=" + source.string());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=MovieLeftovers.DISABLED_ChildConvertsUntilKilled";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {exe.data(), filter.data(), disabled.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

bool waitFor(const std::function<bool()>& done, int ms = 30000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Another account's uid where the test runs as root (no account entry is needed for it).
constexpr uid_t kOtherUid = 64123;

}  // namespace

// A conversion killed after its reservation leaves an empty "MAQ00001.MP4" and its ".tmp"; the
// next conversion into the folder removes them (not while their writer lives, and never another
// account's) and takes the number again.
TEST(MovieLeftovers, KilledRunsLeaveNothingForGood) {
  MovieEnv env;
  ClipSpec spec;
  spec.durationMs = 1000;
  const fs::path source = env.clip("src.mp4", spec);
  const fs::path first = env.save / "MAQ00001.MP4";

  const pid_t child = startChild(env.save, source);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(waitFor([&] { return fs::exists(first) && fs::exists(temporaryOf(first)); }));
  // While the child lives, its reservation is left alone.
  {
    Movie movie;
    RecordingOwner owner;
    auto p = pcBlock(env, 2, &owner);
    EXPECT_EQ(convert(movie, source, p, owner), env.save / "MAQ00002.MP4");
    EXPECT_TRUE(fs::exists(first) && fs::exists(temporaryOf(first)));
  }
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(fs::file_size(first), 0u);

  // Another account's empty reservation, where the test may make one.
  const bool root = ::geteuid() == 0;
  const fs::path theirs = env.save / "MAQ00003.MP4";
  if (root) {
    std::ofstream(theirs).close();
    std::ofstream(temporaryOf(theirs)).close();
    ASSERT_EQ(::chown(theirs.c_str(), kOtherUid, kOtherUid), 0);
    ASSERT_EQ(::chown(temporaryOf(theirs).c_str(), kOtherUid, kOtherUid), 0);
  }
  {
    Movie movie;
    RecordingOwner owner;
    auto p = pcBlock(env, 2, &owner);
    EXPECT_EQ(convert(movie, source, p, owner), first);
  }
  EXPECT_TRUE(playable(first));
  std::set<std::string> expected{"MAQ00001.MP4", "MAQ00002.MP4"};
  if (root) expected.insert({"MAQ00003.MP4", "MAQ00003.tmp"});
  EXPECT_EQ(namesIn(env.save), expected);
  if (!root) GTEST_SKIP() << "another account's reservation needs root to make (chown)";
}

namespace {

// This process acting as another account (the test runs as root, which takes itself back).
struct ActingAs {
  explicit ActingAs(uid_t uid) : ok(::setegid(uid) == 0 && ::seteuid(uid) == 0) {}
  ~ActingAs() {
    EXPECT_EQ(::seteuid(0), 0);
    EXPECT_EQ(::setegid(0), 0);
  }
  const bool ok;
};

}  // namespace

// An account converting onto an exFAT card root mounted through FUSE with exfat-fuse's defaults
// (every entry root's and 0777, so it shows no owner of ours): what a killed conversion left (its
// empty reservation and ".tmp") and a killed division's data beside the account's placeholder are
// cleared by its next run, which takes the number again. On a file system that keeps owners the
// same leftovers, there another account's, stay and the division refuses to go on beside them.
TEST(MovieLeftovers, KilledRunsOnACardWithoutOwnersLeaveNothingForGood) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a card and acting as its user needs root";
  MovieEnv env;
  ClipSpec spec;
  spec.durationMs = 2000;
  spec.gop = 10;
  const fs::path clip = env.clip("src.mp4", spec);
  // The media module is loaded while root: the other account may not reach the build tree (a
  // checkout in a private folder), where an installed program's module is everyone's.
  ASSERT_EQ(Movie::IsSupport(clip.c_str()), 0);
  fs::permissions(env.root.path(), fs::perms(01777));  // the account's own stores live there
  for (const bool card : {false, true}) {
    SCOPED_TRACE(card ? "exFAT card through FUSE" : "a file system that keeps owners");
    lp::test::TempFolder top;
    fs::permissions(top.path(), fs::perms(0755));
    std::unique_ptr<lp::test::ScopedFuseExfat> mount;
    fs::path root = top.path();
    if (card) {
      mount = std::make_unique<lp::test::ScopedFuseExfat>(top.path(), "");
      if (!mount->skipReason().empty()) GTEST_SKIP() << mount->skipReason();
      root = mount->root();
    }
    const fs::path save = root / "save", source = root / "src.mp4";
    fs::create_directories(save);
    std::error_code ignored;  // a card keeps no modes
    fs::permissions(save, fs::perms(01777), ignored);
    fs::copy_file(clip, source);
    fs::permissions(source, fs::perms(0644), ignored);

    // A conversion killed after its reservation, and a division killed while writing.
    const fs::path first = save / "MAQ00001.MP4", piece = save / "MAQ09999.MP4";
    const pid_t child = startChild(save, source);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(waitFor([&] { return fs::exists(first) && fs::exists(temporaryOf(first)); }));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    lp::test::writeTextFile(temporaryOf(piece), "the first second of a piece");

    ActingAs user(kOtherUid);
    ASSERT_TRUE(user.ok);
    Movie movie;
    RecordingOwner owner;
    _tagMP4CONV_PARAM p = pcBlock(env, 2, &owner);
    p.saveFolder = save.c_str();
    const fs::path output = convert(movie, source, p, owner);
    EXPECT_EQ(output, card ? first : save / "MAQ00002.MP4");
    EXPECT_TRUE(playable(output));
    std::ofstream(piece).close();  // the account's placeholder
    int64_t position = 0;
    EXPECT_EQ(Movie::DivideMP4(output.c_str(), piece.c_str(), position, 1000, false, "Piece"), card ? 0 : -16);
    std::set<std::string> expected{output.filename().string(), piece.filename().string()};
    if (card) {
      EXPECT_TRUE(playable(piece));
    } else {
      expected.insert({"MAQ00001.MP4", "MAQ00001.tmp", "MAQ09999.tmp"});
      EXPECT_EQ(fs::file_size(first), 0u);
      EXPECT_EQ(fs::file_size(temporaryOf(piece)), 27u);
    }
    EXPECT_EQ(namesIn(save), expected);
  }
}

// A stopped run's output is removed only while its name still holds what the run wrote: the save
// folder is shared, and a file someone put under the name since stays.
TEST(MovieLeftovers, AStoppedOutputGoesOnlyWhileItsNameHoldsIt) {
  MovieEnv env;
  ClipSpec spec;
  spec.durationMs = 1000;
  const fs::path source = env.clip("src.mp4", spec);
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "as written");
    Movie movie;
    RecordingOwner owner;
    auto p = pcBlock(env, 2, &owner);
    const fs::path output = convert(movie, source, p, owner);
    ASSERT_FALSE(output.empty());
    const clipkit::OutputClaim claim = movie.GetOutputClaim();
    if (replaced) {
      fs::rename(output, env.root.path() / "moved.MP4");
      lp::test::writeTextFile(output, "someone's");
    }
    clipkit::removeStoppedOutput(claim);
    EXPECT_EQ(fs::exists(output), replaced);
    if (replaced) {
      std::string text;
      EXPECT_TRUE(lp::files::readAll(output, text));
      EXPECT_EQ(text, "someone's");
      EXPECT_TRUE(playable(env.root.path() / "moved.MP4"));
      fs::remove(output);
    }
  }
}

// A run that failed gave its names up and its files' inode numbers are free again: its claim
// names nothing, so a file made since, which may have been given the same number, is never
// taken for the run's output.
TEST(MovieLeftovers, AFailedRunClaimsNothing) {
  MovieEnv env;
  const fs::path source = env.root.path() / "broken.mp4";
  lp::test::writeTextFile(source, "not a video");
  Movie movie;
  RecordingOwner owner;
  auto p = pcBlock(env, 2, &owner);
  ASSERT_EQ(movie.Clipwright(source.c_str(), &p, nullptr, false), ERR_MOVIE_NONE);
  ASSERT_TRUE(owner.waitNotice());
  EXPECT_EQ(owner.notices.back().msg, WM_DRP_ERROR);
  EXPECT_EQ(movie.GetOutputClaim(), clipkit::OutputClaim{});
}
