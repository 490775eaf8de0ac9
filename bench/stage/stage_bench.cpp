// Time to build the main stage from App.xml and show it (goal: under 200 ms), to fill a list
// view with 5,000 elements with their texts (goal: under 300 ms), to select 5,000 elements one
// call at a time as the roads that add videos do, and to delete 2,500 selected elements from the
// front of 5,000 (goal for both: under 50 ms). Run from build/bench on the offscreen platform
// (or a display): the stage files are read from build/bin.
#include "platform/paths.h"
#include "platform/resources.h"
#include "stage_glue/stage_custom.h"

#include <QApplication>
#include <QWidget>

#include <benchmark/benchmark.h>

namespace {

void BuildAndShowMainStage(benchmark::State& state) {
  const auto data = lp::paths::programDataFolder();
  const QString xml = QString::fromStdString((data / "Clipwright" / "Data" / "App.xml").string());
  const QString images = QString::fromStdString((data / "Data_Image" / "IMAGE_PGS").string());
  for (auto _ : state) {
    QWidget window;
    CPnStageCustom stage;
    if (!stage.Create(&window, xml, images)) {
      state.SkipWithError("App.xml not found");
      return;
    }
    stage.SetAutoResize(true);
    stage.Search<CPnItemContentsPanel>(QStringLiteral("ContentsPanel"), QStringLiteral("CPnItemContentsPanel"))
        ->ChooseStartPage();
    window.resize(1000, 700);
    window.show();
    // The first paint of every item, as the user would see it.
    benchmark::DoNotOptimize(window.grab());
  }
}
BENCHMARK(BuildAndShowMainStage)->Unit(benchmark::kMillisecond);

// A shown report list with the video page's columns and its grid.
void setUpList(CPnItemListView& list) {
  list.AddColumn({0, QStringLiteral("Picture"), QString(), 40});
  list.AddColumn({1, QStringLiteral("FileName"), QStringLiteral("Name"), 200});
  list.AddColumn({2, QStringLiteral("Long"), QStringLiteral("Length"), 80});
  list.AddColumn({3, QStringLiteral("Date"), QStringLiteral("Date"), 140});
  AttachListViewMap(&list);
  list.resize(600, 400);
  list.show();
}

void FillListWith5000(benchmark::State& state) {
  CPnItemListView list;
  setUpList(list);
  for (auto _ : state) {
    list.DeleteElementAll();
    std::vector<CPnItemListViewElement*> made;
    list.CreateElements(5000, &made);
    for (size_t i = 0; i < made.size(); ++i) {
      CPnItemListViewElement* e = made[i];
      e->SetName(QStringLiteral("/home/user/Videos/clip%1.mp4").arg(i));
      auto* draw = CPnHookListViewElementDraw::CreateModule(e);
      draw->SetText(QStringLiteral("FileName"), QStringLiteral("clip%1").arg(i));
      draw->SetText(QStringLiteral("Long"), QStringLiteral("0:42"));
      draw->SetText(QStringLiteral("Date"), QStringLiteral("2026-12-14 18:00"));
    }
    benchmark::DoNotOptimize(list.grab());
  }
}
BENCHMARK(FillListWith5000)->Unit(benchmark::kMillisecond);

void SelectEachOf5000(benchmark::State& state) {
  CPnItemListView list;
  setUpList(list);
  list.CreateElements(5000);
  for (auto _ : state) {
    list.SetSelectAll(false);
    for (int i = 0; i < 5000; ++i) list.SetElementSelect(i, true);
    benchmark::DoNotOptimize(list.GetSelectedCount());
  }
}
BENCHMARK(SelectEachOf5000)->Unit(benchmark::kMillisecond);

void DeleteFront2500Of5000Selected(benchmark::State& state) {
  CPnItemListView list;
  setUpList(list);
  for (auto _ : state) {
    state.PauseTiming();
    list.DeleteElementAll();
    list.CreateElements(5000);
    for (int i = 0; i < 5000; ++i) list.SetElementSelect(i, true);
    benchmark::DoNotOptimize(list.GetSelectedCount());
    state.ResumeTiming();
    for (int i = 0; i < 2500; ++i) list.DeleteElement(0);
    benchmark::DoNotOptimize(list.GetSelectedCount());
  }
}
BENCHMARK(DeleteFront2500Of5000Selected)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The programs' data and bundle, unless LP_PROGRAM_DATA names another place.
  if (qEnvironmentVariableIsEmpty("LP_PROGRAM_DATA")) qputenv("LP_PROGRAM_DATA", LP_DATA_DIR);
  QApplication app(argc, argv);
  if (auto bundle = lp::ResourceBundle::load("LumaportRes", lp::paths::programDataFolder().string())) lp::setAppResources(std::move(bundle));
  RegisterPlaceholderItems();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
