// A device batch of 20 generated clips (one in three pieces) through the video page offscreen,
// against the same conversions through movie_bench one after the other:
//   lp_batch_bench [MOVIE_BENCH]
// prints the batch's wall time against the sum of movie_bench's, the UI thread's time per tick
// (median, p99) and per span change (the notice's handling, the library's calls included).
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
#include "video/page/movie_panel.h"

namespace fs = std::filesystem;

namespace {

constexpr int kClips = 20;
constexpr int kQuality = 3;
constexpr int kMaxMovieSeconds = 3;

// Answers every box with OK and counts them.
class CountingSink : public lp::MessageSink {
 public:
  int showMessage(const lp::MessageRequest& request) override {
    std::fprintf(stderr, "message: %s\n", request.text.toLocal8Bit().constData());
    return lp::IDOK;
  }
};

// The UI thread's time in the tick's timer events and in the notices' handling.
class TimedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    const bool tick = event->type() == QEvent::Timer && qobject_cast<QTimer*>(receiver) &&
                      static_cast<QTimer*>(receiver)->interval() == 100 && measuring;
    const bool notice = receiver == relay && measuring;
    if (!tick && !notice) return QApplication::notify(receiver, event);
    QElapsedTimer t;
    t.start();
    const bool result = QApplication::notify(receiver, event);
    (tick ? tickMs : spanMs).push_back(t.nsecsElapsed() / 1e6);
    return result;
  }
  bool measuring = false;
  QObject* relay = nullptr;
  std::vector<double> tickMs, spanMs;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5))];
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

  bool ended = false;
  QObject::connect(page, &CPnItemMovieFileViewerPanel::batchEnded, [&] { ended = true; });
  QElapsedTimer wall;
  wall.start();
  app.measuring = true;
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
  app.measuring = false;

  int outputs = 0;
  for (const auto& entry : fs::recursive_directory_iterator(card))
    outputs += entry.path().extension() == ".MP4";
  std::printf("outputs: %d (goal: %d)\n", outputs, kClips + 2);
  std::printf("batch wall %.2f s, movie_bench sum %.2f s, ratio to sum + 1 s end pause %.3f (goal: <= 1.03)\n",
              batchSeconds, sum, batchSeconds / (sum + 1.0));
  std::printf("tick: %zu ticks, median %.3f ms, p99 %.3f ms (goal: p99 <= 5)\n", app.tickMs.size(),
              percentile(app.tickMs, 0.5), percentile(app.tickMs, 0.99));
  std::printf("span change: %zu, median %.1f ms, max %.1f ms (library calls included; goal outside them: <= 50)\n",
              app.spanMs.size(), percentile(app.spanMs, 0.5), percentile(app.spanMs, 1.0));
  host.relay.page = nullptr;
  g_ScsiPathThrough = nullptr;
  lp::setMessageSink(nullptr);
  return outputs == kClips + 2 ? 0 : 5;
}
