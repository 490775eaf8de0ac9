// Writes pictures of the main window's stage with the photo page and with the video page:
//   lp_stage_snapshot <output folder>   (QT_SCALE_FACTOR=2 for the 2x pictures)
//   lp_stage_snapshot --screen <file>   the whole screen as it is (a running Lumaport3)
#include "platform/paths.h"
#include "platform/resources.h"
#include "stage_glue/stage_custom.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv) {
  // This is set before QApplication is built, which is when the platform is chosen; a value
  // already in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The programs' data and bundle, unless LP_PROGRAM_DATA names another place.
  if (qEnvironmentVariableIsEmpty("LP_PROGRAM_DATA")) qputenv("LP_PROGRAM_DATA", LP_DATA_DIR);
  QApplication app(argc, argv);
  // The --screen mode needs no bundle or stage. grabWindow(0) takes the whole primary screen, and
  // the exit code is 0 only when the file is saved.
  if (argc == 3 && QByteArray(argv[1]) == "--screen") {
    return QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
  }
  // Without --screen, exactly one folder argument is expected; anything else exits with 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: lp_stage_snapshot <folder>\n");
    return 2;
  }
  // Resources are loaded before the window title and the stage use them, and a missing bundle ends
  // with 1 before any picture is written.
  auto bundle = lp::ResourceBundle::load("LumaportRes", lp::paths::programDataFolder().string());
  if (!bundle) return 1;
  lp::setAppResources(std::move(bundle));
  RegisterPlaceholderItems();

  const auto data = lp::paths::programDataFolder();
  QWidget window;
  window.setWindowTitle(lp::resString(61000));
  CPnStageCustom stage;
  if (!stage.Create(&window, QString::fromStdString((data / "Clipwright" / "Data" / "App.xml").string()),
                    QString::fromStdString((data / "Data_Image" / "IMAGE_PGS").string()))) {
    return 1;
  }
  // Load problems are only reported and do not stop the pictures.
  for (const QString& problem : stage.GetLoadProblems()) std::fprintf(stderr, "%s\n", qPrintable(problem));
  stage.SetAutoResize(true);
  auto* contents = stage.Search<CPnItemContentsPanel>(QStringLiteral("ContentsPanel"), QStringLiteral("CPnItemContentsPanel"));
  contents->ChooseStartPage();
  window.resize(1000, 700);
  window.show();
  // Events are processed so the window is laid out and painted before the first grab.
  QApplication::processEvents();

  const QDir out(QString::fromLocal8Bit(argv[1]));
  const QString suffix = window.devicePixelRatioF() > 1.0 ? QStringLiteral("@2x") : QString();
  // Switch as the user would: by the tab buttons' commands.
  auto* still = stage.Search<CPnItemButton>(QStringLiteral("StillButton"), QStringLiteral("CPnItemButton"));
  auto* movie = stage.Search<CPnItemButton>(QStringLiteral("MovieButton"), QStringLiteral("CPnItemButton"));
  movie->Click();
  QApplication::processEvents();
  window.grab().save(out.filePath(QStringLiteral("stage-video%1.png").arg(suffix)));
  still->Click();
  QApplication::processEvents();
  window.grab().save(out.filePath(QStringLiteral("stage-photo%1.png").arg(suffix)));

  // The video page again with a few rows in its source list, one selected, sorted by name.
  movie->Click();
  auto* page = stage.Search<CPnItem>(QStringLiteral("MovieFileViewerPanel"), QStringLiteral("CPnItem"));
  auto* list = page->SearchChild<CPnItemListView>(QStringLiteral("ListView"), QStringLiteral("CItemListView"));
  // The map is attached before the rows are created and given texts.
  AttachListViewMap(list);
  std::vector<CPnItemListViewElement*> rows;
  // Six rows are created, matching the six entries of names, which is indexed by row.
  list->CreateElements(6, &rows);
  const char* names[] = {"Beach day", "Birthday", "Concert", "Garden", "Harbour at night", "Zoo"};
  for (size_t i = 0; i < rows.size(); ++i) {
    auto* draw = CPnHookListViewElementDraw::CreateModule(rows[i]);
    draw->SetText(QStringLiteral("FileName"), QString::fromLatin1(names[i]));
    // For i = 2 this gives "3:02", and the date line gives "2026-12-03 10:23" because both %1 take
    // i + 1.
    draw->SetText(QStringLiteral("Long"), QStringLiteral("%1:0%2").arg(i + 1).arg(i));
    draw->SetText(QStringLiteral("Date"), QStringLiteral("2026-12-0%1 10:2%1").arg(i + 1));
    draw->SetText(QStringLiteral("State"), QStringLiteral("Needs conversion"));
  }
  // Row 2 ("Concert") is the one selected.
  list->SetElementSelect(2, true);
  list->SetColumnMode(QStringLiteral("FileName"), QStringLiteral("CheckUp"));
  page->SearchChildCItem(QStringLiteral("DisableCom"), QStringLiteral("CItem"))->SetVisible(false);
  QApplication::processEvents();
  window.grab().save(out.filePath(QStringLiteral("stage-video-rows%1.png").arg(suffix)));
  // The same rows are captured again in large-icon mode for the second video picture.
  list->SetViewMode(kViewModeLargeIcon);
  QApplication::processEvents();
  window.grab().save(out.filePath(QStringLiteral("stage-video-icons%1.png").arg(suffix)));
  return 0;
}
