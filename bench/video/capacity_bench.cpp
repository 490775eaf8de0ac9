// The capacity bar of the video page with N selected short clips on a card (a folder standing as
// drive E): the first redraw, which counts every source from what its read kept (goal: under
// 50 ms at 20,000; no file is opened), the redraws after it (goal: at most 1 ms at 20,000), and a
// redraw after one source is deselected and after one source's properties change. Runs
// under a fresh LUMAPORT_ROOT; clips are made and listed first and not timed.
//   lp_capacity_bench [N]                   the redraws with N sources (300 unless given)
//   lp_capacity_bench --screenshot <file>   the page shown with a card's clips, three selected
//                                           sources and the automatic-transfer countdown, as a PNG
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/video_page_bench.h"
#include "clip_fixture.h"
#include "drive_helpers/volume_query.h"
#include "fileprops/FileInfo.h"
#include "platform/drive_table.h"
#include "settings/settings_store.h"
#include "stage_glue/stage_custom.h"
#include "video/page/movie_panel.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRedraws = 100;

// Wall time of one redraw; its CPU time in cpuMs when asked (a loaded machine stretches the wall).
double redrawMs(CPnItemMovieFileViewerPanel* panel, QImage& canvas, double* cpuMs = nullptr) {
  QPainter painter(&canvas);
  QElapsedTimer timer;
  const double cpuStart = CpuMs(CLOCK_THREAD_CPUTIME_ID);
  timer.start();
  panel->DrawCapacityBar(painter, canvas.rect());
  const double wallMs = timer.nsecsElapsed() / 1e6;
  if (cpuMs) *cpuMs = CpuMs(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
  return wallMs;
}

int run(const fs::path& work, int sources) {
  const fs::path card = work / "card";
  fs::create_directories(card);
  lp::drives::Drive drive;
  drive.letter = 'E';
  drive.root = card;
  lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries({drive}));

  QWidget window;
  CPnStageCustom stage;
  auto* panel = CreateBenchPage(window, stage);
  if (!panel) return 1;
  panel->InitPanel();
  // Never shown: no paint runs before the timed ones, so the first meets no probe made.
  panel->SetVisible(true);
  auto* combo = panel->SearchChild<CPnItemComboBox>(QStringLiteral("TDriveComboBox"), QStringLiteral("CPnItemComboBox"));
  combo->DeleteStringAll();
  combo->AddString(QStringLiteral("(E:) CARD"), QStringLiteral("1"));
  combo->SelectString(0);
  panel->UpdateAreaVisibility();

  // Listed as the page lists a source: its properties and its clip's one read kept (the copies
  // share the first clip's read, which is not timed).
  cliptest::ClipSpec spec;
  spec.durationMs = 500;
  spec.sampleRate = 0;
  const fs::path first = work / "clip 00000.mp4";
  if (!cliptest::makeClip(first, spec)) return 1;
  ClipFacts firstRead;
  Movie::ReadClip(first.c_str(), &firstRead, 0, 0, 0);
  auto* list = panel->GetSourceList();
  std::vector<CPnItemListViewElement*> made;
  list->CreateElements(sources, &made);
  std::vector<std::string> paths;
  for (int i = 0; i < sources; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "clip %05d.mp4", i);
    if (i > 0) fs::copy_file(first, work / name, fs::copy_options::overwrite_existing);
    paths.push_back((work / name).string());
    made[size_t(i)]->SetName(QString::fromStdString(paths.back()));
    ClipFacts read = firstRead;
    panel->StoreVideoFileInfo(QString::fromStdString(paths.back()), i, &read);
  }
  list->SetSelectAll(true);

  QImage canvas(panel->size(), QImage::Format_ARGB32_Premultiplied);
  double firstCpuMs = 0;
  const double firstMs = redrawMs(panel, canvas, &firstCpuMs);
  std::vector<double> after;
  for (int i = 0; i < kRedraws; ++i) after.push_back(redrawMs(panel, canvas));
  std::sort(after.begin(), after.end());
  std::printf("capacity bar, %d selected sources: first redraw %.2f ms (CPU %.2f ms; goal: < 50 at 20,000); after "
              "it median %.3f ms, 90th percentile %.3f ms, max %.3f ms (goal: <= 1 at 20,000)\n",
              list->GetSelectedCount(), firstMs, firstCpuMs, after[after.size() / 2], after[after.size() * 9 / 10],
              after.back());
  list->SetElementSelect(0, false);
  const double deselectedMs = redrawMs(panel, canvas);
  // The files themselves are never looked at: a property change is what makes a recount.
  panel->GetFileInfo()->SetFileRestTime(paths.back(), 250);
  const double changedMs = redrawMs(panel, canvas);
  std::printf("redraw after one source is deselected %.2f ms, after one source's properties change %.2f ms\n",
              deselectedMs, changedMs);
  std::printf("need %.0f bytes\n", panel->GetNeedBytes());
  lp::drives::DriveTable::setProcessTable(nullptr);
  return 0;
}

// A card of 1 GiB with 420 MiB free at E: (a folder on a large disk would show no need beside
// its use); other volumes as the machine has them.
class CardVolume : public lp::VolumeQuery {
 public:
  bool space(const std::string& letterOrFolder, lp::VolumeSpace& out, int& error) override {
    if (letterOrFolder.rfind("E:", 0) != 0) return system_.space(letterOrFolder, out, error);
    out.totalBytes = 1024ull << 20;
    out.freeBytes = 420ull << 20;
    return true;
  }

 private:
  lp::SystemVolumeQuery system_;
};

// The page as a user sees it after choosing the card: its clips listed, three sources selected,
// the countdown of the automatic transfer running; written to png.
int screenshot(const fs::path& work, const QString& png) {
  const fs::path card = work / "card";
  const struct {
    const char* name;
    int seconds;
  } clips[] = {
      {"Harbour walk.mp4", 74},
      {"Birthday cake.mp4", 12},
      {"Ferry to the island.mp4", 131},
      {"First snow.mp4", 38},
  };
  fs::create_directories(card / "VIDEO");
  fs::create_directories(work / "sources");
  cliptest::ClipSpec spec;
  spec.width = 320;
  spec.height = 240;
  for (const auto& clip : clips) {
    spec.durationMs = clip.seconds * 1000;
    if (!cliptest::makeClip(card / "VIDEO" / clip.name, spec)) return 2;
  }
  // Sources converted for the card (every one not written by us), so they need room beyond
  // their size.
  QStringList sources;
  spec.videoCodec = "mpeg4";
  for (int i = 1; i <= 3; ++i) {
    spec.durationMs = (40 + 25 * i) * 1000;
    const fs::path source = work / "sources" / ("Holiday part " + std::to_string(i) + ".mp4");
    if (!cliptest::makeClip(source, spec)) return 2;
    sources << QString::fromStdString(source.string());
  }

  SetTranscodeAll(0);
  SetAutoTransfer(1);
  SetWaitTime(5);
  CardVolume volume;
  lp::VolumeQuery::setProcess(&volume);
  lp::drives::Drive drive;
  drive.letter = 'E';
  drive.label = "CARD";
  drive.root = card;
  lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries({drive}));
  BenchMainWindow host;
  lp::SetMainWindow(&host);

  QWidget window;
  host.ownerWindow = &window;
  CPnStageCustom stage;
  auto* panel = CreateBenchPage(window, stage);
  if (!panel) return 1;
  window.show();
  panel->SetOwnerWindow(&host);
  panel->InitPanel();
  panel->SetVisible(true);
  ChooseBenchDrive(*panel, 'E');  // the target list is loaded behind the loading box
  for (const QString& source : sources) panel->AddSourceFile(source);
  panel->SelectAllSources(true);
  // The main window's idle refresh.
  panel->UpdateButtons();
  panel->UpdateAreaVisibility();
  panel->UpdateHelpButton();
  // The main window's one-second timer, from a full wait.
  host.setCountdownSeconds(5 * 60);
  for (int tick = 0; tick < 2; ++tick) {
    panel->UpdateAutoTransferCountdown();
    RunBenchEvents(1000);
  }
  QPixmap picture = window.grab();
  const bool saved = picture.save(png);
  std::printf("target elements: %d, selected sources: %d, need %.0f bytes, countdown %d s\n",
              panel->GetTargetList()->GetElementCount(), panel->GetSourceList()->GetSelectedCount(),
              panel->GetNeedBytes(), host.countdownSeconds());
  std::fflush(stdout);
  // Still shown for a while, so that a grab of the whole screen can follow.
  RunBenchEvents(4000);
  lp::SetMainWindow(nullptr);
  lp::drives::DriveTable::setProcessTable(nullptr);
  lp::VolumeQuery::setProcess(nullptr);
  return saved ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  VideoPageBenchRun bench(argc, argv, "lp_capacity_bench", LP_DATA_DIR);
  if (!bench.ready()) return 1;
  if (argc == 3 && std::string(argv[1]) == "--screenshot") return screenshot(bench.work(), QString::fromLocal8Bit(argv[2]));
  return run(bench.work(), argc == 2 ? std::max(1, std::atoi(argv[1])) : 300);
}
