// Shared pieces of the Movie tests: a recording owner, generated clips, conversion helpers.
#pragma once

#include "clip_fixture.h"
#include "clipkit/Movie.h"
#include "platform/drive_table.h"
#include "platform/registry.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace cliptest {

namespace fs = std::filesystem;

// The owner window: records notices and the thread they arrive on.
class RecordingOwner : public QObject, public MovieNoticeSink {
 public:
  struct Notice {
    unsigned msg;
    int code;
    QThread* thread;
  };
  void onMovieNotice(unsigned msg, int code) override {
    notices.push_back({msg, code, QThread::currentThread()});
  }
  // Runs the event loop until a notice arrived (at most timeoutMs).
  bool waitNotice(int timeoutMs = 60000) {
    QElapsedTimer t;
    t.start();
    size_t before = notices.size();
    while (notices.size() == before && t.elapsed() < timeoutMs) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(2);
    }
    return notices.size() > before;
  }
  std::vector<Notice> notices;
};

// A clip of durationMs in the container, with codecs it usually holds (ASF: WMV with WMA).
inline ClipSpec clipIn(const char* container, int durationMs) {
  ClipSpec spec;
  spec.container = container;
  spec.durationMs = durationMs;
  if (std::string(container) == "asf") {
    spec.videoCodec = "wmv2";
    spec.audioCodec = "wmav2";
  }
  return spec;
}

// A fresh root, a save folder and a fake card at drive E:.
struct MovieEnv {
  lp::test::ScopedRoot root;
  fs::path save = root.path() / "save";
  fs::path card = root.path() / "card";
  fs::path clips = root.path() / "clips";
  MovieEnv() {
    fs::create_directories(save);
    fs::create_directories(card);
    fs::create_directories(clips);
    lp::drives::Drive e;
    e.letter = 'E';
    e.root = card;
    lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries({e}));
  }
  ~MovieEnv() { lp::drives::DriveTable::setProcessTable(nullptr); }

  fs::path clip(const std::string& name, const ClipSpec& spec) {
    fs::path p = clips / name;
    if (!fs::exists(p)) makeClip(p, spec);
    return p;
  }
};

// Makes env's save folder the one the converters without a block write into.
inline void setBlocklessSaveFolder(const MovieEnv& env) {
  auto utilities = lp::reg::Key::create(
      lp::reg::Hive::LocalMachine, "SOFTWARE\\Orvane Corporation\\Lumaport 3\\Lumaport Utilities");
  ASSERT_TRUE(utilities.valid());
  utilities.writeString("SAVE_FOLDER", env.save.string());
}

// A block converting to the PC, into the save folder.
inline _tagMP4CONV_PARAM pcBlock(const MovieEnv& env, int quality, MovieNoticeSink* owner) {
  _tagMP4CONV_PARAM p;
  p.quality = quality;
  p.toPC = 1;
  p.saveFolder = env.save.c_str();
  p.notifyWindow = owner;
  return p;
}

// Converts and waits for the one notice; the output path, empty on failure.
inline fs::path convert(Movie& movie, const fs::path& source, _tagMP4CONV_PARAM& p,
                        RecordingOwner& owner, int expectCode = MOVIE_END_DONE) {
  Err_Movie r = movie.Clipwright(source.c_str(), &p, nullptr, false);
  EXPECT_EQ(r, ERR_MOVIE_NONE);
  if (r != ERR_MOVIE_NONE) return {};
  EXPECT_TRUE(owner.waitNotice());
  if (owner.notices.empty()) return {};
  EXPECT_EQ(owner.notices.back().msg, WM_END_OF_TRANSCODE);
  EXPECT_EQ(owner.notices.back().code, expectCode);
  return movie.GetMp4FilePath();
}

// Converts source at quality into the save folder with the block's title and date text (the
// span from startMs, lengthMs long; 0: to the end), and waits; the output path, empty when none
// was kept.
inline fs::path convertAt(MovieEnv& env, const fs::path& source, int quality, const char* title = nullptr,
                          const char* dateText = nullptr, int64_t startMs = 0, int32_t lengthMs = 0) {
  Movie movie;
  RecordingOwner owner;
  _tagMP4CONV_PARAM p = pcBlock(env, quality, &owner);
  p.title = title;
  p.dateText = dateText;
  p.start = startMs;
  p.length = lengthMs;
  return convert(movie, source, p, owner);
}

}  // namespace cliptest
