// The video page's target list against ffprobe: a card folder of 300 two-second clips loaded
// by the page (scan, loader thread, texts and pictures) and the same clips probed by `ffprobe`
// one after another. Prints wall and CPU time of both and the page's peak memory. The machine
// may be shared: CPU time is the steadier figure.
//   lp_target_bench [count]
// Runs under a fresh LUMAPORT_ROOT; the clips are made first and not timed.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QWidget>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "../support/process_usage.h"
#include "../support/scratch_folder.h"
#include "clip_fixture.h"
#include "platform/drive_table.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "stage_glue/stage_custom.h"
#include "video/page/movie_panel.h"

namespace fs = std::filesystem;

namespace {

// Sums the user and system processor time of child processes that have ended and been waited for,
// in seconds. The QProcess waits in probeAll reap each ffprobe, so the difference across that call
// is their CPU time.
double childCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  // The microseconds of both fields are added before the division, so together they may pass one
  // second. A user time of 1 s + 600000 µs and a system time of 0 s + 500000 µs give 1 + 0 + 1.1 =
  // 2.1 s.
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Encodes one two-second clip and copies it under numbered names, so only the first clip costs an
// encode and every clip probes alike. An empty result means the first encode failed, and a count
// below 2 yields just clip0000.mp4.
std::vector<fs::path> makeClips(const fs::path& folder, int count) {
  fs::create_directories(folder);
  cliptest::ClipSpec spec;
  spec.durationMs = 2000;
  const fs::path first = folder / "clip0000.mp4";
  if (!cliptest::makeClip(first, spec)) return {};
  std::vector<fs::path> clips{first};
  for (int i = 1; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "clip%04d.mp4", i);
    // Without overwrite_existing, copy_file throws when a file of that name is already there.
    fs::copy_file(first, folder / name, fs::copy_options::overwrite_existing);
    clips.push_back(folder / name);
  }
  return clips;
}

// ffprobe on each clip in turn, as a user's script would; false when one fails.
bool probeAll(const std::vector<fs::path>& clips) {
  for (const fs::path& clip : clips) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_format"),
                                            QStringLiteral("-show_streams"), QString::fromStdString(clip.string())});
    // A failed start (ffprobe not found), a run longer than 60 s or a non-zero exit ends the whole
    // probe with false.
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("LP_PROGRAM_DATA")) qputenv("LP_PROGRAM_DATA", LP_DATA_DIR);
  // The clip count comes from the first argument, 300 without one; atoi turns a non-number into 0.
  const int count = argc > 1 ? std::atoi(argv[1]) : 300;
  const lp::bench::ScratchFolder scratch("lp_target_bench");
  const fs::path& work = scratch.path();
  fs::create_directories(work / "root");
  // Set before the application object and the resource load, so everything created afterwards
  // reads the scratch root.
  qputenv("LUMAPORT_ROOT", QByteArray::fromStdString((work / "root").string()));
  QApplication app(argc, argv);
  auto bundle = lp::ResourceBundle::load("LumaportRes", lp::paths::programDataFolder().string());
  if (!bundle) return 1;
  lp::setAppResources(std::move(bundle));
  CPnClassFactoryCustom::RegisterItemClass(QStringLiteral("CPnItemMovieFileViewerPanel"),
                                           [] { return new CPnItemMovieFileViewerPanel; });
  RegisterPlaceholderItems();

  lp::drives::Drive card;
  card.letter = 'E';
  card.label = "CARD";
  card.root = work / "E";
  const std::vector<fs::path> clips = makeClips(card.root / "VIDEO", count);
  if (clips.empty()) return 1;
  // Installed only after the clips exist, so the page's drive list sees card E with its VIDEO
  // folder already filled; it is reset to null before exit.
  lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries({card}));

  QElapsedTimer clock;
  clock.start();
  // The snapshot is taken after the clips are made, so neither the encode nor the copies count in
  // probeCpu.
  double cpu = childCpuSeconds();
  if (!probeAll(clips)) {
    std::fprintf(stderr, "ffprobe failed\n");
    return 1;
  }
  const qint64 probeMs = clock.elapsed();
  const double probeCpu = childCpuSeconds() - cpu;

  QWidget window;
  CPnStageCustom stage;
  const auto data = lp::paths::programDataFolder();
  if (!stage.Create(&window, QString::fromStdString((data / "Clipwright/Data/App.xml").string()),
                    QString::fromStdString((data / "Data_Image/IMAGE_PGS").string())))
    return 1;
  window.resize(1000, 700);
  if (auto* contents = stage.Search<CPnItemContentsPanel>(QStringLiteral("ContentsPanel"), QStringLiteral("CPnItemContentsPanel")))
    contents->ShowMoviePage();
  auto* page = stage.Search<CPnItemMovieFileViewerPanel>(QStringLiteral("MovieFileViewerPanel"),
                                                         QStringLiteral("CPnItemMovieFileViewerPanel"));
  if (!page) return 1;
  page->InitPanel();
  window.show();
  page->SetVisible(true);
  page->RefreshDriveCombo(false);
  auto* combo = page->SearchChild<CPnItemComboBox>(QStringLiteral("TDriveComboBox"), QStringLiteral("CPnItemComboBox"));
  // Selects each combo entry whose second character is E, the card's letter.
  for (int i = 0; combo && i < combo->GetStringNumber(); ++i)
    if (combo->GetString(i).mid(1, 1) == QLatin1String("E")) combo->SelectString(i);
  QApplication::processEvents();

  // From here the process's own processor time over all its threads is measured, not its
  // children's.
  const pid_t self = ::getpid();
  cpu = lp::bench::cpuSeconds(self);
  clock.restart();
  page->OnCommand({QStringLiteral("MovieFileViewerPanel"), QStringLiteral("TDriveChange"), {}, {}});
  // The load is timed as the duration of the synchronous command alone; the printed text counts a
  // 1000 ms closing pause in it.
  const qint64 loadMs = clock.elapsed();
  const double loadCpu = lp::bench::cpuSeconds(self) - cpu;
  const int loaded = page->GetTargetList()->GetElementCount();

  std::printf("%d clips of 2 s: ffprobe in sequence %lld ms (CPU %.2f s)\n", count, probeMs, probeCpu);
  std::printf("target list load: %lld ms with the 1000 ms closing pause (CPU %.2f s), %d elements\n", loadMs, loadCpu,
              loaded);
  // The pause is taken off before the ratio: a 4000 ms load against a 6000 ms probe gives (4000 −
  // 1000) / 6000 = 0.50.
  std::printf("load without the pause / ffprobe: %.2f (goal: <= 1); peak memory %.0f MB (goal: < 200)\n",
              double(loadMs - 1000) / double(probeMs), lp::bench::peakMegabytes(self));
  lp::drives::DriveTable::setProcessTable(nullptr);
  // Exit status is 0 only when the list holds exactly one element per requested clip.
  return loaded == count ? 0 : 1;
}
