// The settings dialog, opened and applied on a fresh store:
//   lp_settings_ui_bench                       20 openings and 20 OKs, median and worst
//   lp_settings_ui_bench --screenshot <folder>  the video and network pages and the wizard's
//                                              confirmation page as PNG files
// Runs under a fresh LUMAPORT_ROOT.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTreeWidget>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "../support/scratch_folder.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "settings_dialog/settings_dialog.h"
#include "settings_dialog/wizard_dialog.h"
#include "settings_pages/wizard.h"
#include "settings_pages/settings_dialog_model.h"

namespace fs = std::filesystem;

namespace {

// Each page index gets its own dialog, and events are processed before grab() so the shown dialog
// is laid out and painted when it is captured. The function returns 1 at the first PNG that cannot
// be saved, and the wizard is then not captured.
int screenshots(const QDir& out) {
  out.mkpath(QStringLiteral("."));
  for (const auto& [page, name] : {std::pair{0, "settings-video.png"},
                                   std::pair{4, "settings-network.png"}}) {
    CPnSettingDlg dialog(page);
    dialog.EnsureInitialized();
    dialog.show();
    QApplication::processEvents();
    if (!dialog.grab().save(out.filePath(QString::fromLatin1(name)))) return 1;
  }
  CWizardDlg wizard;
  wizard.EnsureInitialized();
  wizard.show();
  // The first step reaches the page where device 0 is chosen through the presenter; two more steps
  // lead to the page saved as wizard-confirmation.png.
  wizard.GoNext();
  wizard.presenter().onDeviceSelection(0);
  wizard.GoNext();
  wizard.GoNext();
  QApplication::processEvents();
  return wizard.grab().save(out.filePath(QStringLiteral("wizard-confirmation.png"))) ? 0 : 1;
}

// ms is taken by value and sorted, so index size/2 is the median: for the 20 runs that is index
// 10, the upper of the two middle values. back() is the worst run.
void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-28s median %7.2f ms   worst %7.2f ms   (goal < 150 ms)\n", what,
              ms[ms.size() / 2], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults apply only when the variable is empty, so a caller's value wins; they are set before
  // QApplication reads them.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("LP_PROGRAM_DATA")) qputenv("LP_PROGRAM_DATA", LP_DATA_DIR);
  // scratch outlives app, so settings the dialogs write while being destroyed still land in a
  // folder that exists.
  const lp::bench::ScratchFolder scratch("lp_settings_ui_bench");
  const fs::path& work = scratch.path();
  if (qEnvironmentVariableIsEmpty("LUMAPORT_ROOT"))
    qputenv("LUMAPORT_ROOT", QByteArray::fromStdString(work.string()));
  QApplication app(argc, argv);
  auto bundle = lp::ResourceBundle::load("LumaportRes", lp::paths::programDataFolder().string());
  if (!bundle) return 1;
  lp::setAppResources(std::move(bundle));
  int result = 0;
  if (argc == 3 && QByteArray(argv[1]) == "--screenshot") {
    result = screenshots(QDir(QString::fromLocal8Bit(argv[2])));
  } else {
    std::vector<double> openMs, okMs;
    for (int run = 0; run < 20; ++run) {
      QElapsedTimer timer;
      timer.start();
      // Odd runs open page 7 and even runs open page 0, ten openings each.
      CPnSettingDlg dialog(run % 2 ? 7 : 0);
      dialog.EnsureInitialized();
      openMs.push_back(timer.nsecsElapsed() / 1e6);
      timer.restart();
      // The timer restarts first, so this figure holds only OnOkButton and not the opening.
      dialog.OnOkButton();
      okMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    report("open (pages loaded)", openMs);
    report("OK (every page applied)", okMs);
  }
  return result;
}
