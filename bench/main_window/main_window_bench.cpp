// The main window's start and idle costs: time from main() to the window shown beyond the
// stage build, and CPU time while it stands idle with the drive poll running.
//   main_window_bench [idle seconds, default 60]
// Runs on any Qt platform (offscreen when no display is set).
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

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

constexpr int kSettleMs = 3000;

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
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
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(idleSeconds * 1000, &window, [&, cpuBefore, wall] {
      idleCpu = (cpuSeconds() - cpuBefore) / (static_cast<double>(wall.elapsed()) / 1000.0);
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
