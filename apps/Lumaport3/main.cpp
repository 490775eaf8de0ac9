// Lumaport 3, the main program.
#include "pixkit/pixkit.h"
#include "platform/display.h"
#include "platform/install.h"
#include "platform/local_path.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "settings/install_defaults.h"
#include "settings/utilities.h"
#include "lumaport3/wiring.h"
#include "main_window/app.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace {

constexpr int kIdsNoDisplay = 61001;
constexpr int kIdsDisplayUnreachable = 61002;

}  // namespace

int main(int argc, char** argv) {
  // Without its resource bundle the program ends at once, with one line on stderr.
  const lp::AppResourcesScope resources(lp::loadProgramBundle("LumaportRes"));
  if (!resources.loaded()) return 1;

  // Qt would abort with its own message; say plainly what is missing instead.
  if (lp::namedDisplay().isEmpty()) {
    std::fprintf(stderr, "%s\n", lp::resString(kIdsNoDisplay).toLocal8Bit().constData());
    return 2;
  }

  // A relocated suite has no installer run before it: its first start prepares the folders
  // and the machine-wide defaults itself (only what is missing is written). Only the install
  // sets aside what is not its own; a start says how to repair it.
  if (!lp::paths::relocationRoot().empty()) {
    lp::install::prepareMachineFolders(lp::install::Repair::Refuse);
    lp::settings::writeMachineDefaults();
  }

  // A display that is named but does not answer (no server behind DISPLAY) ends as plainly.
  std::optional<QApplication> application;
  lp::openDisplayOrExit([&] { application.emplace(argc, argv); }, lp::resString(kIdsDisplayUnreachable));
  lp::settings::setRecMonitorFailureSignal([] { QApplication::beep(); });
  // The picture decoder's memory limit and the tag reader are set before any worker runs.
  lp::pixkit::initialize();
  lp::program::WireProgram();
  // Qt has taken its own options out of argv. Names are read from the bytes, since Qt's
  // arguments() would hold U+FFFD for good where a file name is no UTF-8.
  QStringList args;
  for (int i = 1; i < argc; ++i) args << lp::localpath::fromBytes(argv[i]);
  std::error_code noFolder;
  const QString currentDir = lp::localpath::fromBytes(std::filesystem::current_path(noFolder).native());
  return CClipwrightApp().InitInstance(args, currentDir);
}
