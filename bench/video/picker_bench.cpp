// The converted-video picker on the real App2.xml stage:
//   lp_picker_bench                       200 outputs: sorted texts, UI stall, last picture
//   lp_picker_bench --screenshot <file>   the picker with three outputs, as a PNG
// Runs under a fresh LUMAPORT_ROOT; the outputs are made first and not timed.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../support/process_usage.h"
#include "converted_clip.h"
#include "fileprops/FileInfo.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "video/picker/control_panel.h"
#include "video/picker/converted_dlg.h"

namespace fs = std::filesystem;

namespace {

// One real output copied under count player names into folder.
bool makeOutputs(const fs::path& folder, int count) {
  fs::create_directories(folder);
  const fs::path first = folder / "MAV00001.MP4";
  if (!lp::test::makeConvertedClip(first, 2000)) return false;
  for (int i = 2; i <= count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "MAV%05d.MP4", i);
    fs::copy_file(first, folder / name);
  }
  fileprops::CFileInfo info;
  auto key = info.GetRegLocalMachineUtilitiesHandle();
  key.writeString("SAVE_FOLDER", folder.string());
  info.CloseRegKeyHandle(key);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  char rootTemplate[] = "/tmp/lp-picker-bench-XXXXXX";
  const char* root = mkdtemp(rootTemplate);
  if (!root) return 1;
  setenv("LUMAPORT_ROOT", root, 1);
  if (qEnvironmentVariableIsEmpty("LP_PROGRAM_DATA")) qputenv("LP_PROGRAM_DATA", LP_DATA_DIR);
  QApplication app(argc, argv);
  lp::setAppResources(lp::ResourceBundle::load("LumaportRes", lp::paths::programDataFolder().string()));
  lp::RegisterControlPanelItem();
  const bool screenshot = argc == 3 && std::string(argv[1]) == "--screenshot";
  const fs::path folder = fs::path(root) / "Videos" / "100MNV01";
  if (!makeOutputs(folder, screenshot ? 3 : 200)) {
    std::fprintf(stderr, "the outputs could not be made\n");
    return 1;
  }

  CPnItemConvertedDlg picker;
  picker.EnsureInitialized();
  // The machine is shared: the load and the process's own processor time put the wall times
  // in context.
  const double cpuAtStart = lp::bench::cpuSeconds(getpid());
  QElapsedTimer clock;
  clock.start();
  picker.show();  // starts the panel: list, texts and sort
  QApplication::processEvents();  // and shows them
  const qint64 textsMs = clock.elapsed();
  const double textsCpu = lp::bench::cpuSeconds(getpid()) - cpuAtStart;
  CPnItemControlPanel* panel = picker.GetPanel();
  if (!panel) return 1;

  // The UI thread's longest gap between two 1 ms ticks while the pictures arrive.
  qint64 longestStall = 0, lastTick = clock.elapsed();
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    longestStall = std::max(longestStall, clock.elapsed() - lastTick);
    lastTick = clock.elapsed();
  });
  tick.start(1);
  while (panel->IsLoadingPictures()) QApplication::processEvents(QEventLoop::AllEvents, 5);
  QApplication::processEvents();
  const qint64 picturesMs = clock.elapsed();
  const double picturesCpu = lp::bench::cpuSeconds(getpid()) - cpuAtStart;
  tick.stop();

  if (screenshot) {
    panel->OnCommand({"ListView", "SortFileList", {}, "Date"});
    panel->GetListView()->SetElementSelect(1, true);
    QApplication::processEvents();
    const bool saved = picker.grab().save(QString::fromLocal8Bit(argv[2]));
    fs::remove_all(root);
    return saved ? 0 : 1;
  }
  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  std::printf("elements: %d\n", panel->GetListView()->GetElementCount());
  std::printf("load average (1, 5, 15 min ...): %s\n", load.c_str());
  std::printf("sorted texts: %lld ms wall, %.0f ms CPU (goal < 1000)\n", static_cast<long long>(textsMs),
              textsCpu * 1000);
  std::printf("longest UI stall while pictures arrive: %lld ms (goal < 50)\n", static_cast<long long>(longestStall));
  std::printf("last picture: %lld ms wall, %.0f ms CPU of all threads (goal < 3000)\n",
              static_cast<long long>(picturesMs), picturesCpu * 1000);
  fs::remove_all(root);
  return 0;
}
