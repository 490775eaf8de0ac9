// The video page's drop and sorts, on the real main stage, and its source list beside a plain
// QTableWidget of the same rows in the same process:
//   lp_video_page_bench [N]                   drop of 200 clips, sorts of 5,000 elements, and
//                                             fill, select-all, sort and delete of N rows (5,000
//                                             unless given; goal at 20,000: each at most 3x the
//                                             table's), three rounds interleaved, medians
//   lp_video_page_bench --screenshot <folder>  three dropped clips (a TV recording among them) in
//                                              report and large-icon view, and a device's list
//                                              sorted by a click on its "Name" header
// Runs under a fresh LUMAPORT_ROOT; clips are made first and not timed.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMouseEvent>
#include <QMimeData>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <vector>

#include "../support/video_page_bench.h"
#include "clip_fixture.h"
#include "fileprops/FileInfo.h"
#include "platform/drive_table.h"
#include "platform/paths.h"
#include "stage_glue/stage_custom.h"
#include "video/model/roads.h"
#include "video/page/movie_panel.h"

namespace fs = std::filesystem;

namespace {

// Members are destroyed in reverse order, so the stage goes before the window it was created in.
// panel points into the stage and is not owned here.
struct Page {
  QWidget window;
  CPnStageCustom stage;
  CPnItemMovieFileViewerPanel* panel = nullptr;
};

// Builds the main stage from App.xml and the image folder into a 1000×700 window and switches the
// contents panel to the movie page when that panel exists. It then initialises and shows the movie
// panel, returning false when the stage can't be made or the panel isn't found. The closing
// processEvents lets the first layout and paint happen before any timing starts.
bool makePage(Page& page) {
  const auto data = lp::paths::programDataFolder();
  if (!page.stage.Create(&page.window, QString::fromStdString((data / "Clipwright" / "Data" / "App.xml").string()),
                         QString::fromStdString((data / "Data_Image" / "IMAGE_PGS").string())))
    return false;
  page.stage.SetAutoResize(true);
  page.window.resize(1000, 700);
  if (auto* contents = page.stage.Search<CPnItemContentsPanel>(QStringLiteral("ContentsPanel"), QStringLiteral("CPnItemContentsPanel")))
    contents->ShowMoviePage();
  page.panel = page.stage.Search<CPnItemMovieFileViewerPanel>(QStringLiteral("MovieFileViewerPanel"),
                                                              QStringLiteral("CPnItemMovieFileViewerPanel"));
  if (!page.panel) return false;
  page.panel->InitPanel();
  page.window.show();
  QApplication::processEvents();
  return true;
}

// Drops the files and runs the loop until the import ends; the longest stretch without event
// dispatch in ms.
qint64 drop(Page& page, const QStringList& files, qint64& totalMs) {
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& file : files) urls << QUrl::fromLocalFile(file);
  data.setUrls(urls);
  bool done = false;
  // The panel's dropImported signal sets done, and the loop below waits for it.
  QObject::connect(page.panel, &CPnItemMovieFileViewerPanel::dropImported, [&] { done = true; });
  QElapsedTimer clock;
  qint64 last = 0, longest = 0;
  QTimer probe;
  // An interval of 0 fires whenever the loop is idle, so the gap between two timeouts is a stretch
  // in which no events were dispatched.
  probe.setInterval(0);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    longest = std::max(longest, clock.elapsed() - last);
    last = clock.elapsed();
  });
  clock.start();
  probe.start();
  // OnDrop is called directly with the URLs at a point inside the list, instead of through a real
  // drag.
  page.panel->GetSourceList()->OnDrop(&data, QPoint(5, 5));
  while (!done) QApplication::processEvents(QEventLoop::AllEvents, 50);
  totalMs = clock.elapsed();
  // The gap from the last tick to the end is counted too, so a stall just before the import ends
  // is not lost. Ticks at 0, 3 and 400 ms with the end at 820 ms give 420.
  longest = std::max(longest, clock.elapsed() - last);
  return longest;
}

// Clicks the header of the list's column titled title, as the user does.
void clickHeader(CPnItemListView& list, const QString& title) {
  // Without a header no event is sent, but pending events are still processed.
  auto* header = list.findChild<QHeaderView*>();
  for (int section = 0; header && section < header->count(); ++section) {
    if (header->model()->headerData(section, Qt::Horizontal).toString() != title) continue;
    // Takes the middle of the section in viewport coordinates: a section at 200 px, 100 px wide,
    // in a 24 px header gives (250, 12).
    const QPointF at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
    // Sends a press and then a release, each synchronously, and the release carries no held
    // buttons. Every section with a matching title is clicked.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, at, header->viewport()->mapToGlobal(at), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(header->viewport(), &event);
    }
  }
  QApplication::processEvents();
}

int screenshots(const QDir& out, const fs::path& clips) {
  Page page;
  if (!makePage(page)) return 1;
  cliptest::ClipSpec colour;
  colour.durationMs = 5000;
  cliptest::makeClip(clips / "Holiday by the sea.mp4", colour);
  cliptest::makeClip(clips / "Evening news.mpg", cliptest::tvRecordingSpec());
  cliptest::ClipSpec mpeg4;
  mpeg4.videoCodec = "mpeg4";
  mpeg4.durationMs = 3000;
  cliptest::makeClip(clips / "Birthday party.mp4", mpeg4);
  qint64 total = 0;
  drop(page, {QString::fromStdString((clips / "Holiday by the sea.mp4").string()),
              QString::fromStdString((clips / "Evening news.mpg").string()),
              QString::fromStdString((clips / "Birthday party.mp4").string())}, total);
  page.panel->SortSourceList(QStringLiteral("FileName"));
  page.panel->SortSourceList(QStringLiteral("FileName"));
  page.panel->SetReportMode(true);
  QApplication::processEvents();
  page.window.grab().save(out.filePath(QStringLiteral("video-page-report.png")));
  page.panel->SetLargeIconMode(true);
  QApplication::processEvents();
  page.window.grab().save(out.filePath(QStringLiteral("video-page-icons.png")));
  // Returns to report mode before the device list is shown and clicked.
  page.panel->SetReportMode(true);

  // A card E: with three videos, its list sorted by a click on "Name".
  lp::drives::Drive card;
  card.letter = 'E';
  card.label = "CARD";
  card.root = clips / "card";
  fs::create_directories(card.root / "VIDEO");
  for (const char* name : {"Sunday walk.mp4", "Birthday party.mp4", "Concert.mp4"})
    fs::copy_file(clips / "Birthday party.mp4", card.root / "VIDEO" / name, fs::copy_options::overwrite_existing);
  // Card E is installed for the process, chosen and its area refreshed before the click; the drive
  // table is reset to null at the end.
  lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries({card}));
  ChooseBenchDrive(*page.panel, 'E');
  page.panel->UpdateAreaVisibility();
  if (CPnItemListView* devices = page.panel->GetTargetList()) clickHeader(*devices, lp::resString(15024));
  QApplication::processEvents();
  page.window.grab().save(out.filePath(QStringLiteral("video-page-device-sorted.png")));
  lp::drives::DriveTable::setProcessTable(nullptr);
  return 0;
}

// The row texts both lists show.
struct Row {
  QString name, title, length, date, state;
};

// The fixed seed makes every call return the same rows, so the page and the table get identical
// data. Braced lists evaluate left to right, so the draws come in a fixed order: minute, folder,
// title, day. The index i keeps names unique, and days run from 1 to 28 zero-padded, so a draw of
// 4 gives 05.
std::vector<Row> makeRows(int count) {
  std::vector<Row> rows;
  std::srand(32);
  for (int i = 0; i < count; ++i) {
    const int minute = std::rand() % 60;
    rows.push_back({QStringLiteral("/videos/%1/clip %2.mp4").arg(std::rand() % 700).arg(i),
                    QStringLiteral("Episode %1").arg(std::rand() % 700), QStringLiteral("00:%1:07").arg(minute, 2, 10, QLatin1Char('0')),
                    QStringLiteral("2024/03/%1 10:11:12").arg(1 + std::rand() % 28, 2, 10, QLatin1Char('0')),
                    QStringLiteral("Ready")});
  }
  return rows;
}

struct ListFigures {
  double fill = 0, selectAll = 0, sort = 0, remove = 0;
};

// Processes pending events first so the step's deferred layout and paint work is counted in it,
// then restarts the timer. Consecutive calls therefore measure consecutive steps, in ms at
// nanosecond resolution.
double since(QElapsedTimer& timer) {
  QApplication::processEvents();
  const double ms = timer.nsecsElapsed() / 1e6;
  timer.restart();
  return ms;
}

// The page's source list: filled as an import fills it, every row selected, sorted by name as a
// header click does, and the selection removed as the Delete command does.
ListFigures pageList(const std::vector<Row>& rows) {
  ListFigures figures;
  Page page;
  if (!makePage(page)) return figures;
  auto* list = page.panel->GetSourceList();
  QElapsedTimer timer;
  timer.start();
  std::vector<CPnItemListViewElement*> made;
  // CreateElements hands back one element pointer per row in made, indexed like rows.
  list->CreateElements(int(rows.size()), &made);
  for (size_t i = 0; i < rows.size(); ++i) {
    made[i]->SetName(rows[i].name);
    CPnHookListViewElementDraw* hook = made[i]->GetDrawModule();
    hook->SetText(QStringLiteral("FileName"), rows[i].title);
    hook->SetText(QStringLiteral("Long"), rows[i].length);
    hook->SetText(QStringLiteral("Date"), rows[i].date);
    hook->SetText(QStringLiteral("State"), rows[i].state);
  }
  figures.fill = since(timer);
  page.panel->SelectAllSources(true);
  // The count is asked for inside the timed step, just as the table side asks for its selected
  // rows.
  list->GetSelectedCount();
  figures.selectAll = since(timer);
  page.panel->SortSourceList(QStringLiteral("FileName"));
  figures.sort = since(timer);
  // Every row is selected, so this removal takes the whole list.
  page.panel->RemoveSelectedSources();
  figures.remove = since(timer);
  return figures;
}

// The same steps on a plain table of the same rows and size.
ListFigures plainTable(const std::vector<Row>& rows) {
  ListFigures figures;
  QTableWidget table;
  // Four columns hold title, length, date and state; the name has no column here.
  table.setColumnCount(4);
  table.resize(1000, 700);
  // Row selection makes selectedRows report each row once, ready for the removal below.
  table.setSelectionBehavior(QAbstractItemView::SelectRows);
  table.show();
  QApplication::processEvents();
  QElapsedTimer timer;
  timer.start();
  table.setRowCount(int(rows.size()));
  for (int i = 0; i < int(rows.size()); ++i) {
    const Row& row = rows[size_t(i)];
    table.setItem(i, 0, new QTableWidgetItem(row.title));
    table.setItem(i, 1, new QTableWidgetItem(row.length));
    table.setItem(i, 2, new QTableWidgetItem(row.date));
    table.setItem(i, 3, new QTableWidgetItem(row.state));
  }
  figures.fill = since(timer);
  table.selectAll();
  table.selectionModel()->selectedRows().size();
  figures.selectAll = since(timer);
  table.sortItems(0);
  figures.sort = since(timer);
  QModelIndexList selected = table.selectionModel()->selectedRows();
  std::vector<int> doomed;
  for (const QModelIndex& index : selected) doomed.push_back(index.row());
  // Rows go from the highest index down, so no removal shifts a row still to be removed: rows {1,
  // 3} are removed as 3, then 1.
  std::sort(doomed.rbegin(), doomed.rend());
  for (int row : doomed) table.removeRow(row);
  figures.remove = since(timer);
  return figures;
}

// Each of the three rounds runs the table and then the page, so drift in the machine's load falls
// on both alike.
void listFigures(int count) {
  const std::vector<Row> rows = makeRows(count);
  std::vector<ListFigures> page, table;
  for (int round = 0; round < 3; ++round) {
    table.push_back(plainTable(rows));
    page.push_back(pageList(rows));
  }
  // The vector is taken by value, so sorting for one figure leaves the others in round order; with
  // three rounds, index 1 is the median.
  const auto median = [](std::vector<ListFigures> all, double ListFigures::*figure) {
    std::sort(all.begin(), all.end(), [&](const auto& a, const auto& b) { return a.*figure < b.*figure; });
    return all[all.size() / 2].*figure;
  };
  for (const auto& [name, figure] : {std::pair{"fill", &ListFigures::fill}, std::pair{"select-all", &ListFigures::selectAll},
                                     std::pair{"sort", &ListFigures::sort}, std::pair{"delete", &ListFigures::remove}}) {
    // The ratio prints as 0 when the table's time is 0.
    const double ours = median(page, figure), plain = median(table, figure);
    std::printf("%d rows, %s: list %.1f ms, QTableWidget %.1f ms, ratio %.2f (goal: <= 3)\n", count, name, ours, plain,
                plain > 0 ? ours / plain : 0.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  VideoPageBenchRun bench(argc, argv, "lp_video_page_bench", LP_DATA_DIR);
  if (!bench.ready()) return 1;
  const fs::path work = bench.work();
  fs::create_directories(work / "clips");
  if (argc == 3 && QByteArray(argv[1]) == "--screenshot")
    return screenshots(QDir(QString::fromLocal8Bit(argv[2])), work / "clips");
  // N comes from the sole argument, at least 1, and is 5,000 when no argument is given.
  listFigures(argc == 2 ? std::max(1, std::atoi(argv[1])) : 5000);
  const QStringList clips = MakeClipCopies(work / "clips", 200, 2000);
  std::vector<double> probeMs;
  // Each clip is timed from reading its facts through judging it as a dropped file, one clip after
  // another. After the sort, index size/2 gives the median and back() the maximum.
  for (const QString& clip : clips) {
    QElapsedTimer t;
    t.start();
    ClipFacts facts;
    Movie::ReadClip(clip.toStdString().c_str(), &facts, 0, 0, 0);
    lp::video::JudgeDroppedFile(clip.toStdString(), facts);
    probeMs.push_back(t.nsecsElapsed() / 1e6);
  }
  std::sort(probeMs.begin(), probeMs.end());
  std::printf("probe per file: mean %.1f ms, median %.1f ms, max %.1f ms\n",
              std::accumulate(probeMs.begin(), probeMs.end(), 0.0) / probeMs.size(), probeMs[probeMs.size() / 2],
              probeMs.back());
  Page page;
  if (!makePage(page)) return 1;
  qint64 total = 0;
  const qint64 gap = drop(page, clips, total);
  std::printf("drop of %d clips: %lld ms, longest stretch without event dispatch %lld ms (goal: < 10000, < 250)\n",
              int(clips.size()), total, gap);

  // 5,000 elements with names and lengths, sorted as a header click does.
  Page big;
  if (!makePage(big)) return 1;
  auto* list = big.panel->GetSourceList();
  std::vector<CPnItemListViewElement*> made;
  list->CreateElements(5000, &made);
  // A fixed seed makes the elements repeatable, and the index appended to each name keeps names
  // unique. File times take only 50 values, 0 to 49,000 in steps of 1,000, so the sort meets many
  // ties.
  std::srand(14);
  for (size_t i = 0; i < made.size(); ++i) {
    const QString path = QStringLiteral("/videos/%1.mp4").arg(std::rand() % 700);
    made[i]->SetName(path + QString::number(i));
    made[i]->SetText(QStringLiteral("FileName"), QStringLiteral("Episode %1").arg(std::rand() % 700));
    big.panel->GetFileInfo()->SetFileTime(made[i]->GetName().toStdString(), (std::rand() % 50) * 1000);
  }
  // Each sort is timed by itself, without the event processing that since() adds.
  for (const char* column : {"FileName", "Long"}) {
    QElapsedTimer t;
    t.start();
    big.panel->SortSourceList(QLatin1String(column));
    std::printf("sort of 5000 by %s: %lld ms (goal: < 100)\n", column, t.elapsed());
  }
  return 0;
}
