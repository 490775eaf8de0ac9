// The anchors of the start-up benches: the least a Qt program does to show a window
// ("window") or a tray icon ("tray"), then waits in its event loop.
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

#include <cstring>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "tray") == 0) {
    QPixmap picture(16, 16);
    picture.fill(Qt::blue);
    QSystemTrayIcon icon{QIcon(picture)};
    icon.setToolTip(QStringLiteral("Tray"));
    icon.show();
    return app.exec();
  }
  QWidget window;
  window.resize(800, 600);
  window.setWindowTitle(QStringLiteral("Window"));
  window.show();
  return app.exec();
}
