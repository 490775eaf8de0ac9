// Lumaport 3, the main program.
#include "platform/install.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "settings/install_defaults.h"
#include "settings/utilities.h"
#include "app_windows/app_windows.h"
#include "stage_glue/stage_custom.h"
#include "video/page/movie_panel.h"
#include "video/page/unsupported_file_dlg.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kIdsProductName = 61000;
constexpr int kIdsNoDisplay = 61001;

bool haveDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Without its resource bundle the program ends at once, silently.
  auto resources = lp::ResourceBundle::load("LumaportRes");
  if (!resources) return 1;
  lp::setAppResources(std::move(resources));

  // Qt would abort with its own message; say plainly what is missing instead.
  if (!haveDisplay()) {
    std::fprintf(stderr, "%s\n", lp::resString(kIdsNoDisplay).toLocal8Bit().constData());
    return 2;
  }

  // A relocated suite has no installer run before it: its first start prepares the folders
  // and the machine-wide defaults itself (only what is missing is written).
  if (!lp::paths::relocationRoot().empty()) {
    lp::install::prepareMachineFolders();
    lp::settings::writeMachineDefaults();
  }

  QApplication app(argc, argv);
  lp::settings::setRecMonitorFailureSignal([] { QApplication::beep(); });
  // The splash shows while the stage is built and goes 2 s after the window is set up.
  CSplashWnd splash;
  splash.Create();
  splash.show();
  QApplication::processEvents();
  CPnClassFactoryCustom::RegisterItemClass(QStringLiteral("CPnItemMovieFileViewerPanel"),
                                           [] { return new CPnItemMovieFileViewerPanel; });
  lp::RegisterUnsupportedFileDialog();
  // The other pages and the menu bar stand as placeholders until their own classes are registered.
  RegisterPlaceholderItems();
  QWidget window;
  window.setWindowTitle(lp::resString(kIdsProductName));
  window.resize(800, 600);
  const auto data = lp::paths::programDataFolder();
  CPnStageCustom stage;
  if (stage.Create(&window, QString::fromStdString((data / "Clipwright" / "Data" / "App.xml").string()),
                   QString::fromStdString((data / "Data_Image" / "IMAGE_PGS").string()))) {
    stage.SetAutoResize(true);
    if (auto* videoPage = stage.Search<CPnItemMovieFileViewerPanel>(QStringLiteral("MovieFileViewerPanel"),
                                                                    QStringLiteral("CPnItemMovieFileViewerPanel"))) {
      videoPage->InitPanel();
    }
    window.resize(stage.GetItemsWnd()->GetBaseSize());
    if (auto* contents = stage.Search<CPnItemContentsPanel>(QStringLiteral("ContentsPanel"),
                                                            QStringLiteral("CPnItemContentsPanel"))) {
      contents->ChooseStartPage();
    }
  }
  window.show();
  splash.raise();
  QTimer::singleShot(2000, &splash, &CSplashWnd::CloseSplash);
  return app.exec();
}
