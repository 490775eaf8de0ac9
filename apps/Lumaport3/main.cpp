// Lumaport 3, the main program.
#include "pixkit/pixkit.h"
#include "platform/display.h"
#include "platform/install.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "settings/install_defaults.h"
#include "settings/utilities.h"
#include "handover_polling/handover_polling.h"
#include "main_window/app.h"
#include "menubar/menu_bar.h"
#include "stage_glue/stage_custom.h"
#include "photo/page/still_panel.h"
#include "settings_dialog/settings_dialog.h"
#include "video/page/movie_panel.h"
#include "video/page/unsupported_file_dlg.h"
#include "settings_dialog/wizard_dialog.h"
#include "video/picker/converted_dlg.h"
#include "video/shortcut/movie_shortcut.h"
#include "feed_ui/rss_manager_dlg.h"

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

constexpr int kIdsNoDisplay = 61001;
constexpr int kIdsDisplayUnreachable = 61002;
constexpr int kSettingsPhotoPage = 7;

}  // namespace

int main(int argc, char** argv) {
  // Without its resource bundle the program ends at once, silently.
  const lp::AppResourcesScope resources(lp::ResourceBundle::load("LumaportRes"));
  if (!resources.loaded()) return 1;

  // Qt would abort with its own message; say plainly what is missing instead.
  if (lp::namedDisplay().isEmpty()) {
    std::fprintf(stderr, "%s\n", lp::resString(kIdsNoDisplay).toLocal8Bit().constData());
    return 2;
  }

  // A relocated suite has no installer run before it: its first start prepares the folders
  // and the machine-wide defaults itself (only what is missing is written).
  if (!lp::paths::relocationRoot().empty()) {
    lp::install::prepareMachineFolders();
    lp::settings::writeMachineDefaults();
  }

  // A display that is named but does not answer (no server behind DISPLAY) ends as plainly.
  std::optional<QApplication> application;
  lp::openDisplayOrExit([&] { application.emplace(argc, argv); }, lp::resString(kIdsDisplayUnreachable));
  lp::settings::setRecMonitorFailureSignal([] { QApplication::beep(); });
  // The picture decoder's memory limit and the tag reader are set before any worker runs.
  lp::pixkit::initialize();
  // The pages' libraries register their classes; the menu bar is ours, the rest stand as
  // placeholders until their libraries land.
  CPnClassFactoryCustom::RegisterItemClass(QStringLiteral("CPnItemMovieFileViewerPanel"),
                                           [] { return new CPnItemMovieFileViewerPanel; });
  CPnItemFileViewerPanel::Register();
  lp::photoDialogs().settings = [] { return CPnSettingDlg(kSettingsPhotoPage, QApplication::activeWindow()).DoModal() == lp::IDOK; };
  lp::RegisterUnsupportedFileDialog();
  lp::settings_dialog::RegisterSettingsDialogs();
  lp::RegisterConvertedVideoPicker();
  lp::RegisterMovieShortCut();
  lp::feed_ui::RegisterFeedManager();
  RegisterPlaceholderItems();
  RegisterMenuBarItem();
  // The feed-import cycles reach the store through the feed panel's pick-up handle.
  lp::mainWindowParts().makeHandOverThreads = [] {
    lp::handover::HandOverPolling::Options options;
    options.pickUp = lp::feed_ui::CurrentPickUp;
    return std::make_unique<lp::handover::HandOverPolling>(std::move(options));
  };
  QStringList args = QApplication::arguments();
  args.removeFirst();
  return CClipwrightApp().InitInstance(args, QDir::currentPath());
}
