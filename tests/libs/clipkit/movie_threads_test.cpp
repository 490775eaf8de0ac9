// The picture and the sound chain on threads of their own: either may be the slow one, a Stop
// or a failure on either thread ends the run at once, and every thread keeps the priority of
// the one that started the run.
#include "movie_test_support.h"

#include "clipkit/testing.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <set>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace cliptest;

namespace {

struct SlowChain {
  const char* name;
  ClipSpec spec;
};

// A huge picture makes the picture chain the slow one; a small picture with many channels of
// high-rate sound makes it the sound chain.
std::vector<SlowChain> slowChains() {
  ClipSpec picture;
  picture.width = 4000;
  picture.height = 3000;
  picture.durationMs = 2000;
  picture.silentUntilMs = 1000;
  ClipSpec sound;
  sound.width = 96;
  sound.height = 64;
  sound.durationMs = 6000;
  sound.sampleRate = 96000;
  sound.channels = 6;
  sound.silentUntilMs = 1000;
  return {{"picture-slow.mp4", picture}, {"sound-slow.mp4", sound}};
}

std::set<pid_t> threadIds() {
  std::set<pid_t> ids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ids.insert((pid_t)atoi(e->d_name));
    closedir(d);
  }
  return ids;
}

}  // namespace

TEST(MovieThreads, EitherChainSlowGivesEqualLengthsInSync) {
  MovieEnv env;
  for (const SlowChain& c : slowChains()) {
    SCOPED_TRACE(c.name);
    fs::path src = env.clip(c.name, c.spec);
    Movie movie;
    RecordingOwner owner;
    auto p = pcBlock(env, 2, &owner);
    fs::path out = convert(movie, src, p, owner);
    ASSERT_FALSE(out.empty());
    TrackInfo t;
    ASSERT_TRUE(readTracks(out, t));
    EXPECT_NEAR((double)t.videoDurationMs, c.spec.durationMs, 34);
    EXPECT_NEAR((double)t.audioDurationMs, (double)t.videoDurationMs, 24);  // one sound frame
    // The tone begins where it begins in the source.
    EXPECT_LT(soundLevel(out, 700, 960), 0.01);
    EXPECT_GT(soundLevel(out, 1060, 1300), 0.05);
  }
}

// A Stop while a chain is behind (its queue full) ends the run promptly with one notice and a
// playable file.
TEST(MovieThreads, StopWhileAChainIsBehindEndsPromptly) {
  MovieEnv env;
  for (SlowChain c : slowChains()) {
    SCOPED_TRACE(c.name);
    c.spec.durationMs *= 2;  // still converting when the Stop comes
    fs::path src = env.clip(std::string("long-") + c.name, c.spec);
    Movie movie;
    RecordingOwner owner;
    auto p = pcBlock(env, 2, &owner);
    ASSERT_EQ(movie.Clipwright(src.c_str(), &p, nullptr, false), ERR_MOVIE_NONE);
    while (movie.GetPos() == 0) QThread::msleep(5);
    movie.Stop();
    ASSERT_TRUE(owner.waitNotice(20000));
    QThread::msleep(20);
    QCoreApplication::processEvents();
    ASSERT_EQ(owner.notices.size(), 1u);
    EXPECT_EQ(owner.notices[0].code, MOVIE_END_STOPPED);
    TrackInfo t;
    ASSERT_TRUE(readTracks(movie.GetMp4FilePath(), t));
    EXPECT_GT(t.videoDurationMs, 0);
    EXPECT_LT(t.videoDurationMs, c.spec.durationMs);
  }
}

// A failure on the sound thread ends the run with its error and keeps no file.
TEST(MovieThreads, SoundFailureEndsTheRun) {
  MovieEnv env;
  ClipSpec spec;
  spec.durationMs = 4000;
  fs::path src = env.clip("fails.mp4", spec);
  clipkit::testing::Limits limits;
  limits.soundFramesBeforeFailure = 20;
  clipkit::testing::setLimits(limits);
  Movie movie;
  RecordingOwner owner;
  auto p = pcBlock(env, 2, &owner);
  ASSERT_EQ(movie.Clipwright(src.c_str(), &p, nullptr, false), ERR_MOVIE_NONE);
  const bool ended = owner.waitNotice(20000);
  clipkit::testing::setLimits({});
  ASSERT_TRUE(ended);
  EXPECT_EQ(owner.notices[0].msg, WM_DRP_ERROR);
  EXPECT_EQ(owner.notices[0].code, MOVIE_DRP_FAILED);
  fs::path out = movie.GetMp4FilePath();
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(fs::path(out).replace_extension(".tmp")));
}

// Started from a thread at nice 19 and SCHED_IDLE, every thread of the run (the chains and the
// decoders' and encoders' pools) runs at that priority.
TEST(MovieThreads, EveryThreadKeepsTheStartersPriority) {
  MovieEnv env;
  ClipSpec spec;
  spec.width = 1280;
  spec.height = 720;
  spec.durationMs = 6000;
  fs::path src = env.clip("priority.mp4", spec);
  const std::set<pid_t> before = threadIds();
  Movie movie;
  RecordingOwner owner;
  auto p = pcBlock(env, 0, &owner);
  Err_Movie started = ERR_MOVIE_MEMORY;
  bool lowered = false;
  std::thread starter([&] {
    const pid_t self = (pid_t)syscall(SYS_gettid);
    sched_param none{};
    lowered = setpriority(PRIO_PROCESS, self, 19) == 0 && sched_setscheduler(0, SCHED_IDLE, &none) == 0;
    if (lowered) started = movie.Clipwright(src.c_str(), &p, nullptr, false);
  });
  starter.join();
  ASSERT_TRUE(lowered);
  ASSERT_EQ(started, ERR_MOVIE_NONE);
  std::set<pid_t> seen;
  QElapsedTimer t;
  t.start();
  // Every thread of the run is up once the first pictures are written; the rest of the run only
  // costs time, which idle threads hardly get on a busy machine, so it is stopped then.
  while (owner.notices.empty() && !(movie.GetPos() > 0 && seen.size() >= 3) && t.elapsed() < 240000) {
    for (pid_t id : threadIds()) {
      if (before.count(id)) continue;
      errno = 0;
      const int nice = getpriority(PRIO_PROCESS, id);
      const int policy = sched_getscheduler(id);
      if (policy < 0) continue;  // ended meanwhile
      seen.insert(id);
      EXPECT_EQ(nice, 19) << "thread " << id;
      EXPECT_EQ(policy, SCHED_IDLE) << "thread " << id;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(5);
  }
  if (owner.notices.empty()) {
    movie.Stop();
    ASSERT_TRUE(owner.waitNotice());
  }
  ASSERT_EQ(owner.notices.size(), 1u);
  EXPECT_TRUE(owner.notices[0].code == MOVIE_END_DONE || owner.notices[0].code == MOVIE_END_STOPPED)
      << owner.notices[0].code;
  EXPECT_GE(seen.size(), 3u);  // the worker and the two chains at least
}
