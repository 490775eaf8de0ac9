// The recording watch as Media Center drives it: status tags into a session, recordings in
// the recording folder, the queue after the stop.
#include "mce_host.h"
#include "mce_sink/conv_task_queue.h"
#include "mce_sink/status_sink.h"
#include "media_center/media_center.h"
#include "platform/shared_names.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "platform/global_names.h"
#include "platform/named_object.h"
#include "platform/registry.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace mce;

namespace {

// Reads the queue file at GetConvTaskPath and collects each entry ConvTaskReader yields, in file
// order. The read's result is not checked, so the list holds only what the reader finds in bytes.
std::vector<std::string> queued() {
  std::string bytes;
  lp::files::readAll(lp::mce::GetConvTaskPath(), bytes);
  std::vector<std::string> paths;
  lp::mce::ConvTaskReader reader(bytes);
  while (const auto path = reader.next()) paths.emplace_back(*path);
  return paths;
}

// The folder written here is where each test puts the recording files it expects the stop to find.
void setRecordPath(const std::string& folder) {
  lp::reg::Key::create(lp::reg::Hive::LocalMachine, kMediaCenterRecordingKey)
      .writeString("RecordPath", folder);
}

// Sent as the Recording tag's value; the cases also send integer and text variants to show which
// value types count as true.
VARIANT boolean(bool value) {
  VARIANT v;
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

// Wraps one tag and one value in arrays of length 1. The arrays point at this call's own
// parameters, so they are valid only during MediaStatusChange.
HRESULT send(IMediaStatusSession* session, MEDIASTATUSPROPERTYTAG tag, VARIANT value) {
  const TagArray tags{&tag, 1};
  const VariantArray properties{&value, 1};
  return session->MediaStatusChange(&tags, &properties);
}

// tries looks at the recording's file after a stop, 50 ms apart.
lp::mce::StopTiming quickLooks(int tries) {
  // For example, quickLooks(8) gives 8 looks 50 ms apart, about 400 ms in all, instead of the
  // watch's slower default.
  lp::mce::StopTiming timing;
  timing.tries = tries;
  timing.interval = 50ms;
  return timing;
}

// How the recording's file looks while the watch follows it.
enum class FileKind { Finished, UpperCase, Link, Fifo, LockedByRecorder, Growing, Missing };

// The defaults describe the case that gets queued: the tray is running at start and stop, there is
// no clock offset, the file is finished, Recording is true. Instantiations override fields
// positionally, in declaration order.
struct SinkCase {
  const char* description;
  bool trayAtStart = true;
  bool trayAtStop = true;
  std::chrono::seconds clockOffset{0};  // the host's clock against the file system's
  FileKind kind = FileKind::Finished;
  VARIANT recordingValue = boolean(true);
  bool expectQueued = true;
};

void PrintTo(const SinkCase& c, std::ostream* os) { *os << c.description; }

// A recorder in another process that holds an exclusive flock on the file until the test has seen
// the watch's tries end (a "<file>.done" beside it).
std::unique_ptr<lp::test::GatedChild> lockingRecorder(const fs::path& file) {
  // The child opens the file for append, takes an exclusive flock and polls for the ".done" marker
  // every 2 ms, at most 30000 times (about 60 s), so it still ends if the test fails before
  // writing the marker. It returns 1 when the open fails.
  return std::make_unique<lp::test::GatedChild>([file] {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0) return 1;
    flock(fd, LOCK_EX);
    const fs::path done = file.string() + ".done";
    for (int i = 0; i < 30'000 && !fs::exists(done); ++i) usleep(2'000);
    return 0;
  });
}

bool lockedByAnother(const fs::path& file) {
  const lp::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  // Tries a non-blocking shared lock. Only EWOULDBLOCK counts as held, so a file that cannot be
  // opened reads as not locked.
  return fd.valid() && flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// A recorder still writing: the file grows before each of the watch's looks, however late the
// watch's thread runs.
void growBeforeEachLook(lp::mce::StopTiming& timing, const fs::path& file) {
  // Runs before every look, so each look sees a size different from the previous one however the
  // looks are scheduled.
  timing.beforeLook = [file] {
    const lp::Fd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (fd.valid()) (void)!::write(fd.get(), "chunk", 5);
  };
}

class SinkScenario : public testing::TestWithParam<SinkCase> {};

TEST_P(SinkScenario, QueuesTheFinishedRecordingOnly) {
  const SinkCase& c = GetParam();
  lp::test::ScopedRoot root;
  const fs::path folder = root.path() / "Recorded TV";
  fs::create_directories(folder);
  setRecordPath(folder);
  // Only the UpperCase kind uses "Show.DVR-MS", which checks that the extension is matched without
  // regard to case.
  const std::string name = c.kind == FileKind::UpperCase ? "Show.DVR-MS" : "Show.dvr-ms";
  const fs::path file = folder / name;
  if (c.kind == FileKind::Link) {
    lp::test::writeTextFile(root.path() / "elsewhere.dvr-ms", "asf");
    fs::create_symlink(root.path() / "elsewhere.dvr-ms", file);
  } else if (c.kind == FileKind::Fifo) {
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  } else if (c.kind != FileKind::Missing) {
    lp::test::writeTextFile(file, "asf recording");
  }
  // The host's clock stands still, offset from the file's times, whatever time the steps take:
  // 30 s stays 30 s.
  const auto hostTime = std::chrono::system_clock::now() + c.clockOffset;
  std::unique_ptr<lp::test::GatedChild> writer;
  if (c.kind == FileKind::LockedByRecorder) writer = lockingRecorder(file);
  lp::mce::StopTiming timing = quickLooks(8);
  if (c.kind == FileKind::Growing) growBeforeEachLook(timing, file);

  std::unique_ptr<lp::NamedMutex> tray;
  // The tray mutex is created owned; resetting it at the stop simulates a tray that has gone away
  // between start and stop.
  if (c.trayAtStart) tray = lp::NamedMutex::create(lp::kMceMonitorRunningName, true);
  IMediaStatusSink* sink = lp::mce::CreateStatusSink([hostTime] { return hostTime; }, timing);
  ASSERT_EQ(sink->Initialize(), S_OK);
  IMediaStatusSession* session = nullptr;
  ASSERT_EQ(sink->CreateSession(&session), S_OK);
  sink->Release();  // the session keeps it

  ASSERT_EQ(send(session, MSPROPTAG_Recording, c.recordingValue), S_OK);
  // The recorder's lock is awaited only after the Recording tag and before the Stop, so every look
  // of the stop finds the file locked.
  if (writer) {
    writer->open();
    ASSERT_TRUE(lp::test::waitUntil([&] { return lockedByAnother(file); }));
  }
  if (!c.trayAtStop) tray.reset();
  ASSERT_EQ(send(session, MSPROPTAG_Stop, boolean(true)), S_OK);
  ASSERT_EQ(session->Close(), S_OK);
  session->Release();  // the sink goes with it, once its stop thread has ended
  // Checked after the session's Release, which waits for the stop thread, so the queue file is
  // complete.
  EXPECT_EQ(queued(), c.expectQueued ? std::vector<std::string>{file} : std::vector<std::string>{});
  // The marker is written only after the queue was checked, so the lock outlasted all 8 looks; the
  // child then exits with 0.
  if (writer) {
    lp::test::writeTextFile(file.string() + ".done", "");
    EXPECT_EQ(writer->wait(), 0);
  }
}

VARIANT integer(int32_t value) {
  VARIANT v;
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

VARIANT text(const char16_t* value) {
  VARIANT v;
  v.vt = VT_BSTR;
  v.bstrVal = value;
  return v;
}

// Positional order: description, trayAtStart, trayAtStop, clockOffset, kind, recordingValue,
// expectQueued. Integer -1, the value of VARIANT_TRUE, is queued; integer 1 and the text "-1" are
// not.
INSTANTIATE_TEST_SUITE_P(
    Cases, SinkScenario,
    testing::Values(
        SinkCase{"finished recording, tray running"},
        SinkCase{"tray absent at the start", false, false, 0s, FileKind::Finished, boolean(true), false},
        SinkCase{"tray gone before the stop", true, false, 0s, FileKind::Finished, boolean(true), false},
        SinkCase{"file 30 s after the start", true, true, -30s},
        SinkCase{"file 31 s after the start", true, true, -31s, FileKind::Finished, boolean(true), false},
        SinkCase{"file 31 s before the start", true, true, 31s, FileKind::Finished, boolean(true), false},
        SinkCase{"upper-case extension", true, true, 0s, FileKind::UpperCase},
        SinkCase{"link", true, true, 0s, FileKind::Link, boolean(true), false},
        SinkCase{"FIFO", true, true, 0s, FileKind::Fifo, boolean(true), false},
        SinkCase{"locked by the recorder past the tries", true, true, 0s, FileKind::LockedByRecorder, boolean(true), false},
        SinkCase{"unlocked but growing", true, true, 0s, FileKind::Growing, boolean(true), false},
        SinkCase{"no file", true, true, 0s, FileKind::Missing, boolean(true), false},
        SinkCase{"recording as integer -1", true, true, 0s, FileKind::Finished, integer(-1)},
        SinkCase{"recording as integer 1", true, true, 0s, FileKind::Finished, integer(1), false},
        SinkCase{"recording false", true, true, 0s, FileKind::Finished, boolean(false), false},
        SinkCase{"recording as text", true, true, 0s, FileKind::Finished, text(u"-1"), false}));

TEST(StatusSink, TwoRecordingsInOneFolderEachTakeTheirOwnFile) {
  lp::test::ScopedRoot root;
  const fs::path folder = root.path() / "rec";
  fs::create_directories(folder);
  setRecordPath(folder);
  auto tray = lp::NamedMutex::create(lp::kMceMonitorRunningName, true);
  // b is written before a, so the expected pairing follows name order, not creation order.
  lp::test::writeTextFile(folder / "b.dvr-ms", "second");
  lp::test::writeTextFile(folder / "a.dvr-ms", "first");
  IMediaStatusSink* sink = lp::mce::CreateStatusSink(std::chrono::system_clock::now, quickLooks(8));
  IMediaStatusSession* first = nullptr;
  IMediaStatusSession* second = nullptr;
  ASSERT_EQ(sink->CreateSession(&first), S_OK);
  ASSERT_EQ(sink->CreateSession(&second), S_OK);
  sink->Release();
  send(first, MSPROPTAG_Recording, boolean(true));
  send(second, MSPROPTAG_Recording, boolean(true));
  send(first, MSPROPTAG_Stop, boolean(true));
  send(second, MSPROPTAG_Stop, boolean(true));
  first->Release();
  second->Release();
  // Both matched the same start and stop: each stop took the next file in name order.
  const std::vector<std::string> paths = queued();
  // Compared as sets, so the order in which the two stops appended does not matter.
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()),
            (std::set<std::string>{folder / "a.dvr-ms", folder / "b.dvr-ms"}));
}

TEST(StatusSink, ARecordingThatCouldNotBeQueuedStaysForTheNextStop) {
  lp::test::ScopedRoot root;
  const fs::path folder = root.path() / "rec";
  lp::test::writeTextFile(folder / "show.dvr-ms", "asf");
  setRecordPath(folder);
  auto tray = lp::NamedMutex::create(lp::kMceMonitorRunningName, true);
  // A file where the queue's folder goes: the append fails.
  const fs::path queueFolder = fs::path(lp::mce::GetConvTaskPath()).parent_path();
  lp::shared::openFolderOf(queueFolder, true);  // the folders above it, as the install makes them
  // A regular file takes the queue folder's place, so the first stop's append cannot create the
  // queue file.
  lp::test::writeTextFile(queueFolder, "in the way");
  IMediaStatusSink* sink = lp::mce::CreateStatusSink(std::chrono::system_clock::now, quickLooks(4));
  IMediaStatusSession* session = nullptr;
  ASSERT_EQ(sink->CreateSession(&session), S_OK);
  sink->Release();
  send(session, MSPROPTAG_Recording, boolean(true));
  send(session, MSPROPTAG_Stop, boolean(true));
  // quickLooks(4) gives 4 looks 50 ms apart, about 200 ms, so 400 ms lets the first stop finish
  // and fail.
  std::this_thread::sleep_for(400ms);  // past the tries
  // Removing the blocking file lets the second stop's append create the folder and succeed.
  fs::remove(queueFolder);
  // A later stop of the session looks again for the candidate it kept.
  send(session, MSPROPTAG_Stop, boolean(true));
  session->Release();
  EXPECT_EQ(queued(), std::vector<std::string>{folder / "show.dvr-ms"});
}

TEST(StatusSink, BadArgumentsAreRefused) {
  lp::test::ScopedRoot root;
  IMediaStatusSink* sink = lp::mce::CreateStatusSink();
  EXPECT_EQ(sink->CreateSession(nullptr), E_POINTER);
  IMediaStatusSession* session = nullptr;
  ASSERT_EQ(sink->CreateSession(&session), S_OK);
  const MEDIASTATUSPROPERTYTAG tags[] = {MSPROPTAG_Recording, MSPROPTAG_Stop};
  const VARIANT one[] = {boolean(true)};
  const TagArray both{tags, 2};
  const VariantArray shorter{one, 1};
  // Two tags with one value gives DISP_E_BADINDEX; a null tag data pointer with a count of 2 gives
  // E_INVALIDARG; a null tag array gives E_POINTER.
  EXPECT_EQ(session->MediaStatusChange(&both, &shorter), DISP_E_BADINDEX);
  const TagArray broken{nullptr, 2};
  EXPECT_EQ(session->MediaStatusChange(&broken, &shorter), E_INVALIDARG);
  EXPECT_EQ(session->MediaStatusChange(nullptr, &shorter), E_POINTER);
  session->Release();
  sink->Release();
}

TEST(StatusSink, ReleasedAfterAStopWhileLockedWaitsForItsTriesThenUnloads) {
  lp::test::ScopedRoot root;
  const fs::path folder = root.path() / "rec";
  const fs::path file = folder / "held.dvr-ms";
  lp::test::writeTextFile(file, "asf");
  setRecordPath(folder);
  lp::test::GatedChild holder([file] {
    const int fd = ::open(file.c_str(), O_RDONLY);
    flock(fd, LOCK_EX);
    usleep(7'000'000);  // past the 20 tries 250 ms apart
    return 0;
  });
  auto tray = lp::NamedMutex::create(lp::kMceMonitorRunningName, true);
  mce_test::LoadedWatch watch;
  ASSERT_TRUE(watch.loaded());
  // This sink comes from the loaded library, so it uses the library's default stop timing rather
  // than quickLooks.
  IMediaStatusSink* sink = watch.createSink();
  ASSERT_NE(sink, nullptr);
  IMediaStatusSession* session = nullptr;
  ASSERT_EQ(sink->CreateSession(&session), S_OK);
  holder.open();
  send(session, MSPROPTAG_Recording, boolean(true));
  send(session, MSPROPTAG_Stop, boolean(true));
  session->Release();
  // S_FALSE: the stop thread still runs its looks on the locked file after the session is gone, so
  // the library must stay loaded.
  EXPECT_EQ(watch.canUnloadNow(), S_FALSE);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(sink->Release(), 0u);
  // 4 s is a lower bound below the 5 s the tries take, which proves Release blocked until the stop
  // thread ended.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 4s);  // it waited for the tries
  EXPECT_EQ(watch.canUnloadNow(), S_OK);
  // The file stayed locked through every look, so nothing was queued.
  EXPECT_TRUE(queued().empty());
  EXPECT_TRUE(watch.close());
  EXPECT_EQ(holder.wait(), 0);
}

TEST(StatusSink, RegistrationWritesAndRemovesTheClassKeys) {
  lp::test::ScopedRoot root;
  mce_test::LoadedWatch watch;
  ASSERT_EQ(watch.registerServer(), S_OK);
  using lp::reg::Hive;
  using lp::reg::Key;
  const std::string clsid = "CLSID\\{C92A4F18-7D36-4E05-B1C8-5A03E6D7F294}";
  std::string value;
  Key::open(Hive::ClassesRoot, clsid + "\\InprocServer32").readString("", value);
  // Both paths are canonicalised, so symlinks or relative parts in the test binary folder do not
  // affect the comparison.
  EXPECT_EQ(fs::canonical(value), fs::canonical(mce_test::LoadedWatch::libraryPath()));
  Key::open(Hive::ClassesRoot, clsid + "\\InprocServer32").readString("ThreadingModel", value);
  EXPECT_EQ(value, "Apartment");
  Key::open(Hive::ClassesRoot, "LpMceWatch.StatusSink\\CurVer").readString("", value);
  EXPECT_EQ(value, "LpMceWatch.StatusSink.1");
  const std::string category = "Component Categories\\{FCB0C2A3-9747-4c95-9d02-820AFEDEF13F}";
  Key::open(Hive::ClassesRoot, category).readString("410", value);
  EXPECT_EQ(value, "Media Status Sink");

  ASSERT_EQ(watch.unregisterServer(), S_OK);
  for (const std::string& gone : {clsid, std::string("LpMceWatch.StatusSink"),
                                  std::string("LpMceWatch.StatusSink.1")})
    EXPECT_FALSE(Key::open(Hive::ClassesRoot, gone).valid()) << gone;
  EXPECT_TRUE(Key::open(Hive::ClassesRoot, category).valid());  // shared, kept
}

}  // namespace
