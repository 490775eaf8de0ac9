// The registries behind the main-window seams.
#include "main_window/seams.h"

#include <QGuiApplication>
#include <QScreen>

namespace lp {

namespace {

// Holds null until SetMainWindow stores a host, so GetMainWindow answers null before then and
// after it is cleared.
std::atomic<MainWindowHost*> g_mainWindow{nullptr};
// Null makes screenInfo() answer the real screens; only the pointer is stored, so whatever
// SetScreenInfo gets must outlive its use.
std::atomic<const ScreenInfo*> g_screenInfo{nullptr};

class RealScreenInfo : public ScreenInfo {
 public:
  QRect primaryGeometry() const override {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen an empty QRect is answered rather than dereferencing null.
    return screen ? screen->geometry() : QRect();
  }
  QRect primaryAvailableGeometry() const override {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
  }
  QList<QRect> screenGeometries() const override {
    QList<QRect> rects;
    for (const QScreen* screen : QGuiApplication::screens()) rects.append(screen->geometry());
    return rects;
  }
};

}  // namespace

MainWindowHost* GetMainWindow() { return g_mainWindow.load(); }
void SetMainWindow(MainWindowHost* host) { g_mainWindow.store(host); }

MainWindowParts& mainWindowParts() {
  // Made on the first call and shared by every later caller.
  static MainWindowParts parts;
  return parts;
}

const ScreenInfo& screenInfo() {
  static const RealScreenInfo real;
  const ScreenInfo* chosen = g_screenInfo.load();
  // A ScreenInfo set through SetScreenInfo wins; passing null restores the real screens.
  return chosen ? *chosen : real;
}
void SetScreenInfo(const ScreenInfo* info) { g_screenInfo.store(info); }

}  // namespace lp
