// CloseAllWindow, loaded as a host loads it, on a private Xvfb whose window manager lists 500
// client windows of other programs: a call that finds nothing, and one that closes a folder
// window (including the wait until it is gone).
#include "x_test_session.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kOtherWindows = 500;

struct Desktop {
  lp::test::XvfbServer server;
  std::unique_ptr<lp::test::TestWindowManager> wm;
  int (*closeAllWindow)() = nullptr;
};

// Made on first use and ended (server included) when the program ends.
Desktop* desktop() {
  static Desktop d;
  static Desktop* made = [] {
    Desktop* made = &d;
    if (!made->server.started()) return made;
    setenv("DISPLAY", made->server.display().c_str(), 1);
    made->wm = std::make_unique<lp::test::TestWindowManager>(made->server.display());
    for (int i = 0; i < kOtherWindows; ++i)
      made->wm->addWindow(lp::test::TestWindowManager::wmClass("xterm", "XTerm"),
                          "_NET_WM_WINDOW_TYPE_NORMAL");
    void* library = dlopen(LP_BIN_DIR_VALUE "/libWNDSWEEP.so", RTLD_NOW | RTLD_LOCAL);
    if (library) made->closeAllWindow = reinterpret_cast<int (*)()>(dlsym(library, "CloseAllWindow"));
    return made;
  }();
  return made;
}

bool ready(benchmark::State& state) {
  if (desktop()->closeAllWindow && desktop()->wm && desktop()->wm->ready()) return true;
  state.SkipWithError("Xvfb, the window manager or libWNDSWEEP.so is not available");
  return false;
}

void BM_CloseAllWindowFindsNothing(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(desktop()->closeAllWindow());
}
BENCHMARK(BM_CloseAllWindowFindsNothing)->Unit(benchmark::kMillisecond);

void BM_CloseAllWindowClosesOne(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) {
    state.PauseTiming();
    desktop()->wm->addWindow(lp::test::TestWindowManager::wmClass("nautilus", "Org.gnome.Nautilus"),
                             "_NET_WM_WINDOW_TYPE_NORMAL");
    state.ResumeTiming();
    benchmark::DoNotOptimize(desktop()->closeAllWindow());
  }
}
BENCHMARK(BM_CloseAllWindowClosesOne)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
