// The capacity bar of the video page with 300 selected two-second clips on a card (a folder
// standing as drive E): the first redraw, which probes every source, and the redraws after it
// (goal: under 5 ms). Runs under a fresh LUMAPORT_ROOT; clips are made first and not timed.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "../support/video_page_bench.h"
#include "clip_fixture.h"
#include "platform/drive_table.h"
#include "stage_glue/stage_custom.h"
#include "video/page/movie_panel.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSources = 300;
constexpr int kRedraws = 100;

double redrawMs(CPnItemMovieFileViewerPanel* panel, QImage& canvas) {
  QPainter painter(&canvas);
  QElapsedTimer timer;
  timer.start();
  panel->DrawCapacityBar(painter, canvas.rect());
  return timer.nsecsElapsed() / 1e6;
}

int run(const fs::path& work) {
  const fs::path card = work / "card";
  fs::create_directories(card);
  lp::drives::Drive drive;
  drive.letter = 'E';
  drive.root = card;
  lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries({drive}));

  QWidget window;
  CPnStageCustom stage;
  if (!CreateMainStage(stage, window)) return 1;
  auto* panel = stage.Search<CPnItemMovieFileViewerPanel>(QStringLiteral("MovieFileViewerPanel"),
                                                          QStringLiteral("CPnItemMovieFileViewerPanel"));
  if (!panel) return 1;
  panel->InitPanel();
  // Never shown: no paint runs before the timed ones, so the first meets no probe made.
  panel->SetVisible(true);
  auto* combo = panel->SearchChild<CPnItemComboBox>(QStringLiteral("TDriveComboBox"), QStringLiteral("CPnItemComboBox"));
  combo->DeleteStringAll();
  combo->AddString(QStringLiteral("(E:) CARD"), QStringLiteral("1"));
  combo->SelectString(0);
  panel->UpdateAreaVisibility();

  cliptest::ClipSpec spec;
  spec.durationMs = 2000;
  const fs::path first = work / "clip 000.mp4";
  if (!cliptest::makeClip(first, spec)) return 1;
  for (int i = 0; i < kSources; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "clip %03d.mp4", i);
    if (i > 0) fs::copy_file(first, work / name, fs::copy_options::overwrite_existing);
    panel->AddSourceFile(QString::fromStdString((work / name).string()));
  }
  panel->GetSourceList()->SetSelectAll(true);

  QImage canvas(panel->size(), QImage::Format_ARGB32_Premultiplied);
  const double firstMs = redrawMs(panel, canvas);
  std::vector<double> after;
  for (int i = 0; i < kRedraws; ++i) after.push_back(redrawMs(panel, canvas));
  std::sort(after.begin(), after.end());
  std::printf("capacity bar, %d selected sources: first redraw %.2f ms; after it median %.3f ms, 90th percentile "
              "%.3f ms, max %.3f ms (goal: < 5)\n",
              panel->GetSourceList()->GetSelectedCount(), firstMs, after[after.size() / 2],
              after[after.size() * 9 / 10], after.back());
  std::printf("need %.0f bytes\n", panel->GetNeedBytes());
  lp::drives::DriveTable::setProcessTable(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  VideoPageBenchRun bench(argc, argv, "lp_capacity_bench", LP_DATA_DIR);
  return bench.ready() ? run(bench.work()) : 1;
}
