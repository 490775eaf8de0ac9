// A picture of the photo page as a user sees it: four photos listed as sources (one tagged to
// show turned, one turned by the page's own command), a card standing as drive E: with photos
// in its camera folder, and the capacity bar of a 1000 MiB card with 400 MiB free.
//   lp_photo_page_shot OUT.png [SECONDS]
// saves the window's picture into OUT.png once every thumbnail is in, then keeps the window
// shown SECONDS (default 0) for a grab of the whole screen. Run it on a display
// (QT_QPA_PLATFORM=xcb) or offscreen.
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QThread>
#include <QWidget>

#include <cstdio>
#include <filesystem>
#include <string>

#include "../support/video_page_bench.h"
#include "drive_helpers/volume_query.h"
#include "photo/page/still_panel.h"
#include "picture_fixture.h"
#include "platform/drive_table.h"
#include "stage_glue/stage_custom.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = 1ull << 20;

// The card's size: 1000 MiB, 400 MiB of it free.
class CardVolume : public lp::VolumeQuery {
 public:
  CardVolume() { lp::VolumeQuery::setProcess(this); }
  ~CardVolume() override { lp::VolumeQuery::setProcess(nullptr); }
  bool space(const std::string& letterOrFolder, lp::VolumeSpace& out, int& error) override {
    if (letterOrFolder != "E:") {
      error = ENOENT;
      return false;
    }
    out = {400 * kMiB, 1000 * kMiB};
    error = 0;
    return true;
  }
};

// A 640 x 480 landscape: a gradient between two colours, a sun in the upper left and a large
// "F" whose way round shows how the picture stands.
bool makePhoto(const fs::path& path, QColor sky, QColor ground, int orientation) {
  fs::create_directories(path.parent_path());
  QImage image(640, 480, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, 0, 480);
  gradient.setColorAt(0, sky);
  gradient.setColorAt(1, ground);
  painter.fillRect(image.rect(), gradient);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 220, 40));
  painter.drawEllipse(QPoint(130, 120), 70, 70);
  painter.setBrush(Qt::white);
  painter.drawRect(380, 100, 40, 280);
  painter.drawRect(380, 100, 170, 40);
  painter.drawRect(380, 220, 120, 40);
  painter.end();
  const QString name = QString::fromStdString(path.string());
  if (!lp::test::savePicture(image, name)) return false;
  lp::test::setTags(path.string(), orientation, "2024:05:06 07:08:09", "Lumaport", "Shot");
  return true;
}

void settleFor(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
}

bool allPictured(CPnItemFileViewerPanel::CListView* list) {
  for (int i = 0; i < list->GetElementCount(); ++i) {
    auto* element = list->GetPhotoElement(i);
    if (element->IsThumbnailPossible() && element->GetThumbnail().isNull()) return false;
  }
  return true;
}

int run(const fs::path& work, const QString& out, int holdSeconds) {
  const fs::path card = work / "card";
  const fs::path camera = card / "DCIM/100LPORT";
  const struct {
    const char* name;
    QColor sky, ground;
  } onCard[] = {{"LPST0001.JPG", QColor(90, 160, 230), QColor(40, 120, 60)},
                {"LPST0002.JPG", QColor(250, 140, 60), QColor(120, 40, 90)},
                {"LPST0003.JPG", QColor(30, 40, 110), QColor(200, 200, 230)}};
  // A Cardlet card: the page shows the card's picture.
  fs::create_directories(card);
  std::FILE* marker = std::fopen((card / "cardlet.ind").c_str(), "w");
  if (!marker) return 1;
  std::fclose(marker);
  for (const auto& photo : onCard)
    if (!makePhoto(camera / photo.name, photo.sky, photo.ground, 1)) return 1;
  const fs::path pc = work / "pc";
  const struct {
    const char* name;
    QColor sky, ground;
    int orientation;
  } sources[] = {{"beach.jpg", QColor(120, 200, 250), QColor(230, 200, 130), 1},
                 {"portrait.jpg", QColor(200, 60, 60), QColor(60, 20, 20), 6},
                 {"forest.jpg", QColor(170, 220, 150), QColor(20, 80, 30), 1},
                 {"night.jpg", QColor(20, 20, 60), QColor(110, 70, 160), 1}};
  QStringList paths;
  for (const auto& photo : sources) {
    if (!makePhoto(pc / photo.name, photo.sky, photo.ground, photo.orientation)) return 1;
    paths << QString::fromStdString((pc / photo.name).string());
  }

  lp::drives::Drive drive;
  drive.letter = 'E';
  drive.label = "CARD";
  drive.root = card;
  lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries({drive}));
  CardVolume volume;
  CPnItemFileViewerPanel::Register();

  QWidget window;
  window.setWindowTitle(QStringLiteral("Lumaport photo page"));
  CPnStageCustom stage;
  if (!CreateMainStage(stage, window)) return 1;
  window.show();
  auto* page = stage.Search<CPnItemFileViewerPanel>(QStringLiteral("FileViewerPanel"),
                                                    QStringLiteral("CPnItemFileViewerPanel"));
  if (!page) return 1;
  page->SetVisible(true);
  page->InitPanel();

  // The card chosen as the user does in the drive combo: its camera folder loads.
  page->RefreshDriveCombo(false);
  auto* combo = page->SearchChild<CPnItemComboBox>(QStringLiteral("TDriveComboBox"), QStringLiteral("CPnItemComboBox"));
  for (int i = 0; i < combo->GetStringNumber(); ++i)
    if (combo->GetString(i).mid(1, 1) == QLatin1String("E")) combo->SelectString(i);
  page->OnCommand({QStringLiteral("FileViewerPanel"), QStringLiteral("TDriveChange"), {}, {}});
  if (page->targetDriveLetter() != 'E') return 1;
  // The main window's drive poll uncovers the target area once a drive is usable.
  page->UpdateAreaVisibility();

  page->AddSourceFileList(paths);
  // The forest photo turned a quarter clockwise by the page's command.
  auto* sourceList = page->GetSourceList();
  sourceList->SetSelectAll(false);
  for (int i = 0; i < sourceList->GetElementCount(); ++i)
    if (sourceList->GetElement(i)->GetName().endsWith(QLatin1String("forest.jpg"))) sourceList->SetElementSelect(i, true);
  page->RotateSelected90();
  page->SetLargeIconMode(true);
  page->UpdateCapacity();
  page->UpdateButtons();

  QElapsedTimer waited;
  waited.start();
  do settleFor(100);
  while ((!allPictured(sourceList) || !allPictured(page->GetTargetList())) && waited.elapsed() < 10000);
  settleFor(300);
  if (!window.grab().save(out)) return 1;
  std::printf("saved %s\n", qPrintable(out));
  std::fflush(stdout);
  settleFor(holdSeconds * 1000);
  lp::drives::DriveTable::setProcessTable(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.png [SECONDS]\n", argv[0]);
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  const int hold = argc > 2 ? std::atoi(argv[2]) : 0;
  VideoPageBenchRun bench(argc, argv, "lp_photo_page_shot", LP_DATA_DIR);
  return bench.ready() ? run(bench.work(), out, hold) : 1;
}
