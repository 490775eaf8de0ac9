// Adding clips to the video page against what reading their facts costs at the least: per file,
// the CPU of a drop of N two-second clips onto the page's source list (every step the drop road
// takes: judging, listing, texts, properties, the capacity bar's paint) beside the CPU of an
// in-process avformat_open_input + avformat_find_stream_info of the same files (goal: at most
// 3x, since an add also decodes the list's picture; and the per-file cost at 1,000 at most 1.1x
// that at 100). Each size runs the anchor and
// the drop alternately, three rounds each, medians; the files are in the page cache for both.
//   lp_add_bench [N ...]      the sizes (100 and 1,000 unless given)
//   lp_add_bench --drop N     only a drop of N clips, for counting opens per clip under strace
//   lp_add_bench --restore N  a page set up with N clips in its saved list (a start with a saved
//                             list): the CPU and wall time of its set-up
//   lp_add_bench --save-list N <folder>
//                             N clips made in folder (kept) and listed on a page whose list is
//                             saved where the program reads it under this LUMAPORT_ROOT and HOME
//                             (the fixture of bench/video/start_600.sh)
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <QApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/video_page_bench.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 3;

constexpr int kClipMs = 2000;

double cpuMs() { return CpuMs(CLOCK_PROCESS_CPUTIME_ID); }

// The anchor: each file opened and its streams analysed, as a program reading the facts would.
double anchorCpuMs(const QStringList& files) {
  const double start = cpuMs();
  for (const QString& file : files) {
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, file.toUtf8().constData(), nullptr, nullptr) < 0) continue;
    avformat_find_stream_info(context, nullptr);
    avformat_close_input(&context);
  }
  return cpuMs() - start;
}

// The page's drop road on a fresh page; the capacity bar's paint included.
double dropCpuMs(const QStringList& files, int& added) {
  QWidget window;
  CPnStageCustom stage;
  auto* panel = CreateBenchPage(window, stage);
  if (!panel) return -1;
  panel->InitPanel();
  panel->SetVisible(true);
  window.show();
  QApplication::processEvents();
  const double start = cpuMs();
  CPnItemMovieFileViewerPanel::DroppedData data;
  data.files = files;
  added = panel->ImportDroppedFiles(data).added;
  QApplication::processEvents();
  return cpuMs() - start;
}

// The saved list a page leaves with the clips listed; the number listed.
int saveList(const QStringList& files) {
  QWidget window;
  CPnStageCustom stage;
  auto* panel = CreateBenchPage(window, stage);
  if (!panel) return 0;
  panel->InitPanel();
  CPnItemMovieFileViewerPanel::DroppedData data;
  data.files = files;
  panel->ImportDroppedFiles(data);
  panel->SaveMovieSourceList();
  return panel->GetSourceList()->GetElementCount();
}

// A page set up with the saved list another page left with the clips listed.
void restore(const QStringList& files) {
  saveList(files);
  QWidget window;
  CPnStageCustom stage;
  auto* panel = CreateBenchPage(window, stage);
  if (!panel) return;
  QElapsedTimer wall;
  wall.start();
  const double start = cpuMs();
  panel->InitPanel();
  const double cpu = cpuMs() - start;
  std::printf("set-up with %d saved clips: %d listed, %.0f ms wall, %.0f ms CPU\n", int(files.size()),
              panel->GetSourceList()->GetElementCount(), wall.nsecsElapsed() / 1e6, cpu);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  VideoPageBenchRun bench(argc, argv, "lp_add_bench", LP_DATA_DIR);
  if (!bench.ready()) return 1;
  av_log_set_level(AV_LOG_QUIET);
  if (argc == 3 && std::string(argv[1]) == "--restore") {
    restore(MakeClipCopies(bench.work() / "clips", std::max(1, std::atoi(argv[2])), kClipMs));
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "--save-list") {
    const int listed = saveList(MakeClipCopies(argv[3], std::max(1, std::atoi(argv[2])), kClipMs));
    std::printf("saved list of %d clips\n", listed);
    return listed > 0 ? 0 : 1;
  }
  if (argc == 3 && std::string(argv[1]) == "--drop") {
    const QStringList files = MakeClipCopies(bench.work() / "clips", std::max(1, std::atoi(argv[2])), kClipMs);
    int added = 0;
    const double ms = dropCpuMs(files, added);
    std::printf("drop of %d clips: %d added, %.1f ms CPU\n", int(files.size()), added, ms);
    return 0;
  }
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::max(1, std::atoi(argv[i])));
  if (sizes.empty()) sizes = {100, 1000};
  double firstPerFile = 0;
  for (int count : sizes) {
    const QStringList files = MakeClipCopies(bench.work() / ("clips " + std::to_string(count)), count, kClipMs);
    if (files.isEmpty()) return 1;
    std::vector<double> anchor, drop;
    int added = 0;
    for (int round = 0; round < kRounds; ++round) {
      anchor.push_back(anchorCpuMs(files) / count);
      drop.push_back(dropCpuMs(files, added) / count);
    }
    const double ours = median(drop), plain = median(anchor);
    if (firstPerFile == 0) firstPerFile = ours;
    std::printf("%d clips (%d added): drop %.2f ms CPU per file, open + stream info %.2f ms, ratio %.2f (goal: <= 3); "
                "per file against the first size %.2f (goal: <= 1.1)\n",
                count, added, ours, plain, plain > 0 ? ours / plain : 0.0, ours / firstPerFile);
    std::fflush(stdout);
  }
  return 0;
}
