// The main window's start and idle costs: time from main() to the window shown beyond the
// stage build, and CPU time while it stands idle with the drive poll running.
//   main_window_bench [idle seconds, default 60]
// Runs on any Qt platform (offscreen when no display is set).
//   main_window_bench --start [runs, default 10]
// Starts build/bin/Lumaport3 (no saved list, no card, no files, first run done) and the minimal
// Qt window program alternately on the X display of DISPLAY (Xvfb), and prints wall time, CPU
// time and peak memory up to the splash mapped and up to the main window mapped, as medians
// and as ratios to the minimal window. Goal: the main window within 1.2x the wall time and
// 1.5x the CPU and memory of the minimal window.
#include "../support/scratch_folder.h"
#include "../support/start_cost.h"
#include "main_window/converter_dlg.h"
#include "menubar/menu_bar.h"
#include "platform/install.h"
#include "platform/resources.h"
#include "settings/install_defaults.h"
#include "settings/settings_store.h"
#include "stage_glue/stage_custom.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <poll.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int kSettleMs = 3000;

// Starts command and measures it as its first windows are mapped: at[0] the first, at[1] the
// first other one (Lumaport3's main window after its splash). Unset entries stay negative.
void costUntilMapped(const std::vector<std::string>& command, lp::bench::StartCost (&at)[2]) {
  xcb_connection_t* x = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(x)) return;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(x);
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = lp::bench::startProgram(command);
  xcb_window_t first = XCB_NONE;
  const int wanted = command.back() == "window" ? 1 : 2;  // the anchor maps one window
  for (int seen = 0; seen < wanted;) {
    pollfd fd{xcb_get_file_descriptor(x), POLLIN, 0};
    if (poll(&fd, 1, 20000) <= 0) break;
    while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
      if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && seen < wanted) {
        const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
        if (seen == 0 || map->window != first) {
          at[seen] = lp::bench::costNow(pid, started);
          if (seen++ == 0) first = map->window;
        }
      }
      std::free(event);
    }
    if (xcb_connection_has_error(x)) break;
  }
  lp::bench::endProgram(pid);
  xcb_disconnect(x);
}

int startBench(int runs) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "--start needs an X display (DISPLAY)\n");
    return 1;
  }
  const lp::bench::ScratchFolder scratch("lp_main_window_start");
  setenv("LUMAPORT_ROOT", scratch.path().c_str(), 1);
  unsetenv("LP_PROGRAM_DATA");
  lp::install::prepareMachineFolders();
  lp::settings::writeMachineDefaults();
  SetFirstRun(1);
  const std::string program = LP_DATA_DIR "/Lumaport3";
  const std::string anchor = QCoreApplication::applicationDirPath().toStdString() + "/lp_minimal_qt";
  std::vector<lp::bench::StartCost> anchorRuns, splashRuns, windowRuns;
  for (int run = 0; run < runs; ++run) {
    lp::bench::StartCost window[2], main[2];
    auto one = [&] { costUntilMapped({anchor, "window"}, window); };
    auto two = [&] { costUntilMapped({program}, main); };
    if (run % 2) one(), two();
    else two(), one();
    anchorRuns.push_back(window[0]);
    splashRuns.push_back(main[0]);
    windowRuns.push_back(main[1]);
  }
  std::printf("load average: %s\n", lp::bench::loadAverage().c_str());
  lp::bench::StartComparison{splashRuns, anchorRuns}.print("Lumaport3 splash mapped", "the minimal window", 1.2, 1.5);
  lp::bench::StartComparison{windowRuns, anchorRuns}.print("Lumaport3 main window mapped", "the minimal window", 1.2, 1.5);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--start") == 0) {
    QCoreApplication app(argc, argv);
    return startBench(argc > 2 ? std::atoi(argv[2]) : 10);
  }
  const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 60;
  if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const QString root = QDir::tempPath() + QStringLiteral("/lp_main_window_bench");
  QDir(root).removeRecursively();
  setenv("LUMAPORT_ROOT", root.toUtf8().constData(), 1);
  setenv("LP_PROGRAM_DATA", LP_DATA_DIR, 1);
  lp::install::prepareMachineFolders();
  lp::settings::writeMachineDefaults();
  SetFirstRun(1);
  // From here on the program's own start: resources, the application, the window.
  QElapsedTimer sinceStart;
  sinceStart.start();
  lp::setAppResources(lp::ResourceBundle::load("LumaportRes", LP_DATA_DIR));
  QApplication app(argc, argv);
  RegisterPlaceholderItems();
  RegisterMenuBarItem();

  const qint64 beforeWindow = sinceStart.elapsed();
  CPnConverterDlg window;
  qint64 shownMs = -1;
  double idleCpu = 0;
  QTimer::singleShot(0, &window, [&] { shownMs = sinceStart.elapsed(); });
  // Idle: after the first paints settled, the window stands with its timers running.
  QTimer::singleShot(kSettleMs, &window, [&] {
    const double cpuBefore = lp::bench::cpuSeconds(getpid());
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(idleSeconds * 1000, &window, [&, cpuBefore, wall] {
      idleCpu = (lp::bench::cpuSeconds(getpid()) - cpuBefore) / (static_cast<double>(wall.elapsed()) / 1000.0);
      window.close();
    });
  });
  window.DoModal();
  // The stage build alone, as the window made it (after the window: nothing is warmed for it).
  QElapsedTimer stageTimer;
  stageTimer.start();
  {
    QWidget host;
    CPnStageCustom stage;
    stage.Create(&host, QStringLiteral(LP_DATA_DIR "/Clipwright/Data/App.xml"),
                 QStringLiteral(LP_DATA_DIR "/Data_Image/IMAGE_PGS"));
  }
  const qint64 stageMs = stageTimer.elapsed();
  std::printf("stage build alone:              %6lld ms\n", static_cast<long long>(stageMs));
  std::printf("start to window shown:           %6lld ms (window part %lld ms)\n",
              static_cast<long long>(shownMs), static_cast<long long>(shownMs - beforeWindow));
  std::printf("beyond the stage build:         %6lld ms (goal < 400)\n",
              static_cast<long long>(shownMs - stageMs));
  std::printf("idle %d s with the poll running: %6.3f %% of one core (goal < 0.5)\n", idleSeconds,
              idleCpu * 100.0);
  QDir(root).removeRecursively();
  return 0;
}
