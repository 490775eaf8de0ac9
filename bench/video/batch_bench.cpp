// A device batch of 20 generated clips (one in three pieces) through the video page offscreen,
// against the same conversions through movie_bench one after the other:
//   lp_batch_bench [MOVIE_BENCH]
// prints the batch's wall time against the sum of movie_bench's; the page's 100 ms tick, from
// the moment it was due to the end of its handling, idle (the same page, its timer running, no
// batch) and during the batch (p99 and their ratio); and the UI thread's time per span change
// (the notice's handling, the library's calls included). Past a goal it names the slow ticks
// and span changes with the time of each step inside them (lp::video::SetBatchStepProbe), the
// thread's CPU time beside the wall time (the rest is waiting), and what else the UI thread ran
// while a late tick was due.
//   lp_batch_bench --screenshot <file>
// shows the page and a device batch of three longer clips, and writes the screen with the
// progress window while the first is converted as a PNG; the batch is then cancelled.
// Runs under a fresh LUMAPORT_ROOT; clips are made first and not timed.
#include "../support/scratch_folder.h"
#include "../support/video_page_bench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMimeData>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app_windows/progress_dlg.h"
#include "brindle/dialog.h"
#include "brindle/message_box.h"
#include "clip_fixture.h"
#include "clipkit/Movie.h"
#include "devices/drive_scan.h"
#include "drive_helpers/volume_query.h"
#include "fake_scsi_target.h"
#include "main_window/seams.h"
#include "platform/drive_table.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "stage_glue/stage_custom.h"
#include "video/page/batch_steps.h"
#include "video/page/movie_panel.h"

namespace fs = std::filesystem;

namespace {

constexpr int kClips = 20;
constexpr int kQuality = 3;
constexpr int kMaxMovieSeconds = 3;
constexpr int kIdleMs = 8000;

// Answers every box with OK and counts them.
class CountingSink : public lp::MessageSink {
 public:
  int showMessage(const lp::MessageRequest& request) override {
    std::fprintf(stderr, "message: %s\n", request.text.toLocal8Bit().constData());
    return lp::IDOK;
  }
};

// What the UI thread ran outside the tick and the notices: an event, its wall and thread CPU time.
struct Slice {
  double startMs = 0, ms = 0, cpuMs = 0;
  std::string what;
};

// One tick of the page's 100 ms timer: how late it was handled after it was due, how long its
// handling took, and the steps inside it.
struct Tick {
  double startMs = 0, lateMs = 0, ms = 0, cpuMs = 0;
  std::vector<std::pair<std::string, double>> steps;
  double total() const { return lateMs + ms; }
};

struct SpanChange {
  double ms = 0;
  std::vector<std::pair<std::string, double>> steps;
};

// The UI thread's time in the tick's timer events, in the notices' handling and in every other
// event; nested events count in the one they run inside.
class TimedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  enum class Phase { Off, Idle, Batch };

  bool notify(QObject* receiver, QEvent* event) override {
    if (phase_ == Phase::Off || depth_ > 0) return QApplication::notify(receiver, event);
    const bool tick = event->type() == QEvent::Timer && qobject_cast<QTimer*>(receiver) &&
                      static_cast<QTimer*>(receiver)->interval() == 100;
    const bool notice = receiver == relay;
    const char* receiverClass = receiver->metaObject()->className();  // the receiver may go in its event
    const int eventType = static_cast<int>(event->type());
    steps_.clear();
    const double start = clock_.nsecsElapsed() / 1e6, startCpu = CpuMs(CLOCK_THREAD_CPUTIME_ID);
    ++depth_;
    const bool result = QApplication::notify(receiver, event);
    --depth_;
    const double ms = clock_.nsecsElapsed() / 1e6 - start, cpuMs = CpuMs(CLOCK_THREAD_CPUTIME_ID) - startCpu;
    if (tick) {
      // The timer is due every 100 ms from its start; one handled more than a period late is
      // due again a period after it was handled.
      if (due_ < 0) due_ = start;
      (phase_ == Phase::Idle ? idleTicks : batchTicks).push_back({start, std::max(0.0, start - due_), ms, cpuMs, steps_});
      due_ += 100;
      if (due_ < start) due_ = start + 100;
    } else if (notice && phase_ == Phase::Batch) {
      spans.push_back({ms, steps_});
    } else if (phase_ == Phase::Batch) {
      others.push_back({start, ms, cpuMs, std::string(receiverClass) + " event " + std::to_string(eventType)});
    }
    return result;
  }
  void setPhase(Phase phase) {
    if (!clock_.isValid()) clock_.start();
    phase_ = phase;
    due_ = -1;  // the timer starts again
  }
  static void onStep(const char* step, int64_t nanoseconds) {
    static_cast<TimedApplication*>(instance())->steps_.emplace_back(step, nanoseconds / 1e6);
  }

  QObject* relay = nullptr;
  std::vector<Tick> idleTicks, batchTicks;
  std::vector<SpanChange> spans;
  std::vector<Slice> others;

 private:
  Phase phase_ = Phase::Off;
  int depth_ = 0;
  double due_ = -1;
  QElapsedTimer clock_;
  std::vector<std::pair<std::string, double>> steps_;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5))];
}

// The load average of the last minute.
double loadAverage() {
  double load = 0;
  if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf", &load) != 1) load = 0;
    std::fclose(file);
  }
  return load;
}

std::string stepsText(const std::vector<std::pair<std::string, double>>& steps) {
  std::string text;
  for (const auto& [step, ms] : steps) {
    char figure[32];
    std::snprintf(figure, sizeof figure, " %.1f ms", ms);
    text += (text.empty() ? "" : ", ") + step + figure;
  }
  return text;
}

// The ticks over limit, the slowest first: their steps, and what else the UI thread ran
// between the tick's due moment and its handling.
void PrintSlowTicks(const TimedApplication& app, double limit) {
  std::vector<const Tick*> slow;
  for (const Tick& tick : app.batchTicks)
    if (tick.total() > limit) slow.push_back(&tick);
  std::sort(slow.begin(), slow.end(), [](const Tick* a, const Tick* b) { return a->total() > b->total(); });
  std::printf("%zu ticks over %.3f ms:\n", slow.size(), limit);
  for (size_t i = 0; i < std::min<size_t>(slow.size(), 8); ++i) {
    const Tick& tick = *slow[i];
    std::string before;
    double busyMs = 0, busyCpuMs = 0;
    int events = 0;
    for (const Slice& slice : app.others)
      if (slice.startMs + slice.ms > tick.startMs - tick.lateMs && slice.startMs < tick.startMs) {
        ++events;
        busyMs += slice.ms;
        busyCpuMs += slice.cpuMs;
        if (slice.ms < 1) continue;
        char figure[48];
        std::snprintf(figure, sizeof figure, " %.1f ms (CPU %.1f)", slice.ms, slice.cpuMs);
        before += ", " + slice.what + figure;
      }
    std::printf("  late %.1f ms (meanwhile %d events of %.1f ms, CPU %.1f ms%s), handled in %.1f ms, CPU %.1f ms (%s)\n",
                tick.lateMs, events, busyMs, busyCpuMs, before.c_str(), tick.ms, tick.cpuMs, stepsText(tick.steps).c_str());
  }
}

// The span changes over limit, and the end's notice, with their steps.
void PrintSlowSpanChanges(const std::vector<SpanChange>& spans, double limit) {
  for (size_t i = 0; i < spans.size(); ++i)
    if (spans[i].ms > limit || i + 1 == spans.size())
      std::printf("%s of %.1f ms: %s\n", i + 1 == spans.size() ? "the end's notice" : "span change", spans[i].ms,
                  stepsText(spans[i].steps).c_str());
}

// movie_bench for one conversion (or one piece); its wall time in seconds, -1 on failure.
double movieBench(const QString& program, const QStringList& arguments) {
  QProcess run;
  run.start(program, arguments);
  if (!run.waitForFinished(600000) || run.exitCode() != 0) return -1;
  return QString::fromLocal8Bit(run.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0).toDouble();
}

// The screen where window is, with the windows over it (the progress window is one of its own);
// the window alone where the platform has no screen to read.
QPixmap grabScreenAt(QWidget& window) {
  const QRect area = window.frameGeometry();
  QPixmap picture = window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  return picture.isNull() ? window.grab() : picture;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("LP_PROGRAM_DATA")) qputenv("LP_PROGRAM_DATA", LP_DATA_DIR);
  const lp::bench::ScratchFolder scratch("lp_batch_bench");
  const fs::path& work = scratch.path();
  const fs::path card = work / "card", clips = work / "clips", pieces = work / "movie_bench";
  for (const fs::path& folder : {work / "root", card, clips, pieces}) fs::create_directories(folder);
  if (qEnvironmentVariableIsEmpty("LUMAPORT_ROOT")) qputenv("LUMAPORT_ROOT", QByteArray::fromStdString((work / "root").string()));
  TimedApplication app(argc, argv);
  const bool screenshot = argc == 3 && std::string(argv[1]) == "--screenshot";
  const QString movieBenchProgram =
      argc > 1 ? QString::fromLocal8Bit(argv[1]) : QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/movie_bench");
  auto bundle = lp::ResourceBundle::load("LumaportRes", lp::paths::programDataFolder().string());
  if (!bundle) return 1;
  lp::setAppResources(std::move(bundle));

  // The clips: 2 s each, the last 9 s (three pieces on a player of 3 s outputs). For the
  // screenshot three of three minutes, undivided, so the first is still converted a while
  // after the start.
  QStringList files;
  cliptest::ClipSpec spec;
  spec.width = screenshot ? 640 : 320;
  spec.height = screenshot ? 480 : 240;
  const int clipCount = screenshot ? 3 : kClips;
  for (int i = 0; i < clipCount; ++i) {
    spec.durationMs = screenshot ? 180000 : i == kClips - 1 ? 3 * kMaxMovieSeconds * 1000 : 2000;
    char name[32];
    std::snprintf(name, sizeof name, screenshot ? "Summer trip %d.mp4" : "clip %02d.mp4", i + screenshot);
    if (!cliptest::makeClip(clips / name, spec)) return 2;
    files << QString::fromStdString((clips / name).string());
  }

  // The sum of the same conversions one after the other.
  double sum = 0;
  for (int i = 0; i < kClips && !screenshot; ++i) {
    const QString output = QString::fromStdString((pieces / ("out" + std::to_string(i) + ".mp4")).string());
    if (i < kClips - 1) {
      const double s = movieBench(movieBenchProgram, {files[i], QString::number(kQuality), output});
      if (s < 0) return 3;
      sum += s;
      continue;
    }
    for (int piece = 0; piece < 3; ++piece) {
      const double s = movieBench(movieBenchProgram, {QStringLiteral("--span"), QString::number(piece * kMaxMovieSeconds),
                                                      QString::number(kMaxMovieSeconds), files[i], QString::number(kQuality),
                                                      output + QString::number(piece)});
      if (s < 0) return 3;
      sum += s;
    }
  }

  // The page with a card at E:.
  if (!screenshot)
    lp::reg::Key::create(lp::reg::Hive::LocalMachine, "SOFTWARE\\Orvane Corporation\\Lumaport 3")
        .writeDword("MAX_MOVIE_SIZE", kMaxMovieSeconds);
  const auto settings = lp::reg::Key::create(lp::reg::Hive::CurrentUser, "SOFTWARE\\Orvane Corporation\\Lumaport 3\\Settings");
  settings.writeDword("MOVIE_QUALITY", kQuality);
  settings.writeDword("TRANSCODE_ALL", 0);  // the generated clips are converted, not copied
  lp::reg::Key::create(lp::reg::Hive::CurrentUser, "SOFTWARE\\Orvane Corporation\\Fileprops").writeDword("DISPALY", 0);
  lp::drives::Drive e;
  e.letter = 'E';
  e.root = card;
  lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries({e}));
  lp::test::FakePathThrough scsi;
  g_ScsiPathThrough = &scsi;
  CountingSink sink;
  lp::setMessageSink(&sink);
  BrindleDialog::SetModalRunner([](BrindleDialog& dialog) {
    dialog.EnsureInitialized();
    return lp::IDOK;
  });
  CPnClassFactoryCustom::RegisterItemClass(QStringLiteral("CPnItemMovieFileViewerPanel"),
                                           [] { return new CPnItemMovieFileViewerPanel; });
  RegisterPlaceholderItems();
  BenchMainWindow host;
  lp::SetMainWindow(&host);
  QWidget window;
  CPnStageCustom stage;
  auto* page = CreateBenchPage(window, stage);
  if (!page) return 4;
  window.show();
  if (screenshot) host.ownerWindow = &window;  // the progress window shows over the page
  page->SetOwnerWindow(&host);
  if (screenshot) page->SetVisible(true);  // the page the contents switch shows
  host.relay.page = page;
  app.relay = &host.relay;
  page->InitPanel();
  ChooseBenchDrive(*page, 'E');
  for (const QString& file : files) page->AddSourceFile(file);
  page->SelectAllSources(true);
  if (screenshot) {
    // The main window's idle refresh.
    page->UpdateButtons();
    page->UpdateAreaVisibility();
    page->UpdateHelpButton();
    RunBenchEvents(1000);  // painted once: the capacity texts stand
  }

  // The same page idle: its tick runs with no batch.
  lp::video::SetBatchStepProbe(&TimedApplication::onStep);
  const double idleLoad = loadAverage();
  if (!screenshot) {
    app.setPhase(TimedApplication::Phase::Idle);
    page->SetMainWindowTimer(0, 100);
    RunBenchEvents(kIdleMs);
  }

  bool ended = false;
  QObject::connect(page, &CPnItemMovieFileViewerPanel::batchEnded, [&] { ended = true; });
  QElapsedTimer wall;
  wall.start();
  const double batchLoad = loadAverage();
  app.setPhase(TimedApplication::Phase::Batch);
  page->StartExportData();
  if (screenshot) {
    // Well into the first file: its bars, estimate and picture have had their ticks.
    RunBenchEvents(5000);
    auto* progress = window.findChild<CPnProgressDlg*>();
    const bool saved = grabScreenAt(window).save(QString::fromLocal8Bit(argv[2]));
    if (progress)
      std::printf("file line \"%s\", counter \"%s\", %s, remaining \"%s\", bars %d/%d, picture %s\n",
                  progress->FileLineText().toLocal8Bit().constData(), progress->CounterText().toLocal8Bit().constData(),
                  progress->PercentText().toLocal8Bit().constData(), progress->RemainingText().toLocal8Bit().constData(),
                  progress->CurrentBarValue(), progress->BatchBarValue(), progress->IsPreviewShown() ? "shown" : "hidden");
    std::fflush(stdout);
    // Still shown for a while, so that a grab of the whole screen can follow.
    RunBenchEvents(4000);
    page->CancelBatch();
    QElapsedTimer waited;
    waited.start();
    while (!ended && waited.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    host.relay.page = nullptr;
    g_ScsiPathThrough = nullptr;
    lp::setMessageSink(nullptr);
    return saved && progress ? 0 : 6;
  }
  while (!ended) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  const double batchSeconds = wall.nsecsElapsed() / 1e9;
  app.setPhase(TimedApplication::Phase::Off);
  lp::video::SetBatchStepProbe(nullptr);

  int outputs = 0;
  for (const auto& entry : fs::recursive_directory_iterator(card))
    outputs += entry.path().extension() == ".MP4";
  std::printf("outputs: %d (goal: %d)\n", outputs, kClips + 2);
  std::printf("batch wall %.2f s, movie_bench sum %.2f s, ratio to sum + 1 s end pause %.3f (goal: <= 1.03)\n",
              batchSeconds, sum, batchSeconds / (sum + 1.0));
  const auto totals = [](const std::vector<Tick>& ticks) {
    std::vector<double> values;
    for (const Tick& tick : ticks) values.push_back(tick.total());
    return values;
  };
  std::vector<double> handling, spanMs;
  for (const Tick& tick : app.batchTicks) handling.push_back(tick.ms);
  // The last notice ends the batch rather than changing the span.
  const double endMs = app.spans.empty() ? 0 : app.spans.back().ms;
  for (size_t i = 0; i + 1 < app.spans.size(); ++i) spanMs.push_back(app.spans[i].ms);
  const double idleP99 = percentile(totals(app.idleTicks), 0.99), batchP99 = percentile(totals(app.batchTicks), 0.99);
  const double ratio = batchP99 / std::max(idleP99, 1e-3);
  const double spanMax = percentile(spanMs, 1.0);
  std::printf("tick, due to handled: idle %zu ticks p99 %.3f ms (load %.2f); batch %zu ticks median %.3f, p99 %.3f ms "
              "(load %.2f); ratio %.2f (goal: <= 2)\n",
              app.idleTicks.size(), idleP99, idleLoad, app.batchTicks.size(), percentile(totals(app.batchTicks), 0.5),
              batchP99, batchLoad, ratio);
  std::printf("tick handling alone during the batch: median %.3f ms, p99 %.3f ms\n", percentile(handling, 0.5),
              percentile(handling, 0.99));
  std::printf("span change: %zu, median %.1f ms, max %.1f ms (goal: <= 50); the end's notice %.1f ms; load at the end "
              "%.2f\n",
              spanMs.size(), percentile(spanMs, 0.5), spanMax, endMs, loadAverage());
  if (ratio > 2) PrintSlowTicks(app, 2 * idleP99);
  PrintSlowSpanChanges(app.spans, 50);
  host.relay.page = nullptr;
  g_ScsiPathThrough = nullptr;
  lp::setMessageSink(nullptr);
  return outputs == kClips + 2 ? 0 : 5;
}
