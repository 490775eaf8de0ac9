/*
 * Reads the help file's path once from the HELPPATH registry value and hands each topic or context
 * request to helpViewer(). helpViewer() returns the viewer a test set, or else a function-static
 * browser viewer. That viewer keeps one QTextBrowser, loads the file into it, scrolls to the
 * anchor and raises the window. The window deletes itself when closed, so the next request builds
 * a new one.
 */
#include "help/html_help.h"

#include "brindle/window_fit.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "stage_glue/stage_custom.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QPointer>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>

#include <atomic>

namespace lp {

namespace {

constexpr const char* kProductKey = "SOFTWARE\\Orvane Corporation\\Lumaport 3";
constexpr int kIdsProductName = 61000;
constexpr int kIconProgram = 128;

constexpr QSize kHelpWindowSize(720, 560);

// The help window opens centred in the available area of the active window's screen, shrunk
// where the area is smaller.
void placeInAvailableArea(QWidget* window) {
  const QWidget* active = QApplication::activeWindow();
  const QScreen* screen = active ? active->screen() : QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect();
  // For a 1920x1040 area at the origin, centring puts the 720x560 frame's top-left at (600, 240)
  // before it is fitted.
  QRect frame(QPoint(), kHelpWindowSize);
  frame.moveCenter(area.center());
  lp::PlaceWindowFrame(window, lp::FitFrameInArea(frame, area));
}

// One ownerless window that every request moves.
class BrowserHelpViewer : public HelpViewer {
 public:
  void DisplayTopic(const QString& request) override {
    const qsizetype split = request.indexOf(QLatin1String("::/"));
    // A request without the "::/" separator shows nothing.
    if (split < 0) return;
    // "help.html::/IDH_WHAT" splits into the path "help.html" and the anchor "IDH_WHAT"; the +3
    // skips the separator.
    show(request.left(split), request.mid(split + 3));
  }
  void HelpContext(const QString& path, long context) override {
    show(path, QStringLiteral("ctx%1").arg(context));
  }

 private:
  void show(const QString& path, const QString& anchor) {
    // The QPointer turns null once the closed window has deleted itself.
    if (!browser_) {
      browser_ = new QTextBrowser;
      browser_->setAttribute(Qt::WA_DeleteOnClose);
      browser_->setWindowTitle(resString(kIdsProductName));
      if (ResourceBundle* bundle = appResources()) {
        browser_->setWindowIcon(QIcon(QPixmap::fromImage(bundle->image(kIconProgram))));
      }
      placeInAvailableArea(browser_);
      // Only the file's own anchors are followed; web links go to the desktop's browser.
      browser_->setOpenLinks(false);
      QObject::connect(browser_, &QTextBrowser::anchorClicked, browser_, [this](const QUrl& url) {
        if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) {
          OpenWebUrl(url.toString().toStdString());
        } else if (url.isRelative() && url.path().isEmpty() && url.hasFragment()) {
          browser_->scrollToAnchor(url.fragment());
        }
      });
    }
    const QUrl source = QUrl::fromLocalFile(path);
    // The file is loaded again only when it changes, so repeated requests just scroll.
    if (browser_->source() != source) browser_->setSource(source);
    browser_->scrollToAnchor(anchor);
    browser_->show();
    browser_->raise();
    browser_->activateWindow();
  }
  QPointer<QTextBrowser> browser_;
};

std::atomic<HelpViewer*> g_viewer{nullptr};

}  // namespace

HelpViewer& helpViewer() {
  static BrowserHelpViewer real;
  HelpViewer* chosen = g_viewer.load();
  return chosen ? *chosen : real;
}

void SetHelpViewer(HelpViewer* viewer) { g_viewer.store(viewer); }

}  // namespace lp

CMyHtmlHelp::CMyHtmlHelp() {
  const lp::reg::Key key = lp::reg::Key::open(lp::reg::Hive::LocalMachine, lp::kProductKey);
  std::string path;
  // On failure path_ stays empty, and fileExists makes both requests return 0.
  if (key.valid() && key.readString("HELPPATH", path) == lp::reg::Status::Ok) {
    path_ = QString::fromStdString(path);
  }
}

CMyHtmlHelp::~CMyHtmlHelp() = default;

bool CMyHtmlHelp::fileExists() const { return !path_.isEmpty() && QFileInfo(path_).isFile(); }

int CMyHtmlHelp::DisplayTopic(QString topic) {
  if (!fileExists()) return 0;
  lp::helpViewer().DisplayTopic(path_ + QLatin1String("::/") + topic);
  return 1;
}

int CMyHtmlHelp::HelpContext(long context) {
  if (!fileExists()) return 0;
  lp::helpViewer().HelpContext(path_, context);
  return 1;
}
