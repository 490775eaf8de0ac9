#include "brindle/dialog.h"
#include "brindle/message_box.h"
#include "brindle/open_file_dialog.h"
#include "brindle/path_edit.h"
#include "brindle/window_fit.h"
#include "platform/frame_extents.h"
#include "recording_message_sink.h"
#include "told_decoration.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <chrono>
#include <thread>

namespace lp::test {
namespace {

TEST(MessageBoxTest, RecordingSinkAnswersFromAnyThread) {
  RecordingMessageSink sink;
  ScopedMessageSink installed(sink);
  sink.queueAnswer(IDNO);
  int fromWorker = 0;
  std::thread worker([&] { fromWorker = BrindleMessageBox(QStringLiteral("Delete?"), QStringLiteral("Lumaport 3"), MB_YESNO | MB_ICONEXCLAMATION); });
  worker.join();
  EXPECT_EQ(fromWorker, IDNO);
  EXPECT_EQ(BrindleMessageBox(QStringLiteral("Done"), QStringLiteral("Lumaport 3"), MB_OK), IDOK);
  const auto shown = sink.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, QLatin1String("Delete?"));
  EXPECT_EQ(shown[0].flags, unsigned(MB_YESNO | MB_ICONEXCLAMATION));
}

// The real sink shows the box on the UI thread, also when a worker asks, and hands the answer
// back to the worker.
TEST(MessageBoxTest, RealBoxFromWorkerRunsOnUiThread) {
  std::atomic<bool> shownOnUi{false};
  QTimer pressYes;
  pressYes.setInterval(10);
  QObject::connect(&pressYes, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    shownOnUi = QThread::currentThread() == qApp->thread();
    box->button(QMessageBox::Yes)->click();
  });
  pressYes.start();
  std::atomic<int> answer{0};
  std::thread worker([&] { answer = BrindleMessageBox(QStringLiteral("Go on?"), QStringLiteral("Lumaport 3"), MB_YESNO); });
  while (answer == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  worker.join();
  EXPECT_EQ(answer.load(), IDYES);
  EXPECT_TRUE(shownOnUi.load());
}

// A window that joins its worker first lets go of the worker's box.
TEST(MessageBoxTest, AbandonedBoxAnswersTheRefusingButton) {
  std::atomic<int> answer{0};
  std::thread worker([&] { answer = BrindleMessageBox(QStringLiteral("Stop?"), QString(), MB_OKCANCEL); });
  while (answer == 0) {
    abandonPendingMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  worker.join();
  EXPECT_EQ(answer.load(), IDCANCEL);
  // The box that was posted meanwhile finds nobody waiting; it must not be shown.
  bool appeared = false;
  QTimer closeAny;
  QObject::connect(&closeAny, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      appeared = true;
      box->reject();
    }
  });
  closeAny.start(5);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_FALSE(appeared);
}

// A worker that asks for a box after the closing window abandoned the pending ones gets its
// refusing answer at once, so the window's join ends; the UI thread never shows that box.
TEST(MessageBoxTest, BoxAskedWhileClosingIsRefusedAtOnce) {
  std::atomic<int> answer{0};
  {
    ScopedMessageClosing closing;
    std::thread worker([&] { answer = BrindleMessageBox(QStringLiteral("Retry?"), QString(), MB_YESNO); });
    worker.join();  // no event is processed: a posted box could never be answered
    EXPECT_EQ(answer.load(), IDNO);
  }
  answer = 0;
  std::thread later([&] { answer = BrindleMessageBox(QStringLiteral("Go?"), QString(), MB_OK); });
  QTimer pressOk;
  QObject::connect(&pressOk, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
  });
  pressOk.start(10);
  while (answer == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  later.join();
  EXPECT_EQ(answer.load(), IDOK);  // after the closing, boxes are shown again
}

class NameDialog : public BrindleDialog {
 public:
  NameDialog() : BrindleDialog(131) { SetDlgItem(1000, new BrindleEdit(this)); }
  bool OnInitDialog() override {
    ++inits;
    Item<QLineEdit>(1000)->setText(QStringLiteral("start"));
    return true;
  }
  int inits = 0;
};

TEST(DialogTest, ModalRunnerAnswersAfterInitialisation) {
  BrindleDialog::SetModalRunner([](BrindleDialog& dialog) {
    auto* edit = dialog.Item<QLineEdit>(1000);
    return edit && edit->text() == QLatin1String("start") ? IDOK : IDCANCEL;
  });
  NameDialog dialog;
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(dialog.inits, 1);
  EXPECT_EQ(dialog.GetDlgItem(9999), nullptr);
  BrindleDialog::SetModalRunner(nullptr);
}

// While it runs, a dialog with an owner is modal to that owner's window only, so a window of no
// owner (the help window) still takes input; a dialog without an owner blocks the program.
TEST(DialogTest, ADialogIsModalToItsOwnerOnly) {
  QWidget owner;
  owner.show();
  for (QWidget* parent : {&owner, static_cast<QWidget*>(nullptr)}) {
    BrindleDialog dialog(1, parent);
    Qt::WindowModality running = Qt::NonModal;
    QWidget* modal = nullptr;
    QTimer::singleShot(0, &dialog, [&] {
      running = dialog.windowModality();
      modal = QApplication::activeModalWidget();
      dialog.EndDialog(IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(running, parent ? Qt::WindowModal : Qt::ApplicationModal);
    EXPECT_EQ(modal, &dialog);
  }
}

TEST(WindowFitTest, FrameKeepsInsideTheArea) {
  const QRect area(0, 27, 1280, 957);  // a top panel and a bottom dock
  const struct {
    const char* name;
    QRect frame;
    QRect expected;
  } cases[] = {
      {"inside", {100, 100, 720, 560}, {100, 100, 720, 560}},
      {"title bar above the top", {0, 0, 1024, 741}, {0, 27, 1024, 741}},
      {"past the bottom", {200, 600, 720, 560}, {200, 424, 720, 560}},
      {"left of the screen", {-50, 100, 720, 560}, {0, 100, 720, 560}},
      {"past the right", {1000, 100, 720, 560}, {560, 100, 720, 560}},
      {"taller than the area", {0, 0, 720, 1120}, {0, 27, 720, 957}},
      {"wider and taller", {-10, -10, 3000, 2000}, {0, 27, 1280, 957}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FitFrameInArea(c.frame, area), c.expected) << c.name;
    EXPECT_TRUE(area.contains(FitFrameInArea(c.frame, area))) << c.name;
  }
  EXPECT_EQ(FitFrameInArea({5, 5, 10, 10}, QRect()), QRect(5, 5, 10, 10)) << "no area: as given";
}

// The frame and the client of a decorated window: placing a frame and reading it back from the
// normal client gives the same frame, whatever the decoration.
TEST(WindowFitTest, FrameAndClientArithmetic) {
  const QRect frame(40, 30, 1010, 695);
  for (const QMargins& margins : {QMargins(), QMargins(1, 24, 1, 1), QMargins(2, 48, 2, 2)}) {
    const QSize client = ClientSizeOfFrame(frame.size(), margins);
    EXPECT_EQ(client, QSize(frame.width() - margins.left() - margins.right(),
                            frame.height() - margins.top() - margins.bottom()));
    // The client stands inside the frame, below the title bar.
    const QRect normal(frame.topLeft() + QPoint(margins.left(), margins.top()), client);
    EXPECT_EQ(FrameOfNormalClient(normal, margins), frame) << margins.top();
  }
}

// A stored frame inside the work area gives a window whose title bar is where the frame's top
// is from the first frame the window manager draws, whether the decoration is known when the
// window is placed (told by the window manager in its device pixels, at 1x or 2x) or only later,
// and however large it turns out; a frame stored from a window that once stood a title bar
// above the screen comes back inside the area. A window mapped maximised is restored to the
// request it was mapped with, so the same holds for its first restore.
TEST(WindowFitTest, TheTitleBarStartsAtTheFramesTopWhateverTheDecoration) {
  // What a window manager makes of a request, in device pixels: the position is the frame's
  // under north-west gravity; under static gravity it is the client's, and the frame stands the
  // decoration's left and top above and beside it.
  const auto frameGiven = [](const FrameRequest& request, const QMargins& decoration, int ratio) {
    const QPoint position = request.position * ratio;
    const QPoint topLeft = request.positionIsFrame ? position : position - QPoint(decoration.left(), decoration.top());
    return QRect(topLeft, (request.client * ratio).grownBy(decoration));
  };
  const QRect areas[] = {{0, 0, 1366, 743}, {0, 27, 1280, 957}, {0, 0, 2048, 1486}};
  const QRect stored[] = {{0, 0, 1024, 743}, {-1, -20, 1026, 768}, {300, 200, 800, 600}, {-10, -10, 3000, 2000}};
  const QMargins decorations[] = {{1, 20, 1, 5}, {2, 40, 2, 10}, {1, 25, 3, 1}, {0, 0, 0, 0}};
  for (const int ratio : {1, 2}) {
    for (const QRect& area : areas) {
      for (const QRect& rect : stored) {
        const QRect frame = FitFrameInArea(rect, area);
        const QRect exact(frame.topLeft() * ratio, frame.size() * ratio);
        for (const QMargins& decoration : decorations) {
          const uint32_t told[] = {uint32_t(decoration.left()), uint32_t(decoration.right()),
                                   uint32_t(decoration.top()), uint32_t(decoration.bottom())};
          for (const bool known : {true, false}) {
            const QMargins margins = known ? FrameExtentsFromProperty(told, 4, ratio).value() : QMargins();
            const QRect first = frameGiven(FrameRequestFor(frame, margins), decoration, ratio);
            const auto where = [&] {
              return ::testing::Message() << "stored " << rect.x() << "," << rect.y() << " area top " << area.top()
                                          << " decoration top " << decoration.top() << " at " << ratio << "x"
                                          << (known ? " known" : " unknown");
            };
            EXPECT_GE(first.top(), area.top() * ratio) << where();
            if (known) {
              // Exact, but for the half device pixel a decoration in device pixels loses at 2x.
              const QMargins off(first.left() - exact.left(), first.top() - exact.top(), exact.right() - first.right(),
                                 exact.bottom() - first.bottom());
              for (const int edge : {off.left(), off.top(), off.right(), off.bottom()})
                EXPECT_LE(std::abs(edge), ratio / 2) << where();
            } else {
              // The title bar at the frame's top; the client takes the whole frame for now.
              EXPECT_EQ(first, QRect(exact.topLeft(), exact.size().grownBy(decoration))) << where();
            }
          }
        }
      }
    }
  }
}

// A window placed before its decoration is known and shown maximised keeps the frame it was
// given as its normal frame through maximise and restore cycles: it must not grow by the
// decoration at each one.
TEST(WindowFitTest, APlacementWaitingForTheDecorationKeepsItsFrame) {
  QWidget window;
  const QRect frame(40, 30, 600, 400);
  PlaceWindowFrame(&window, frame);
  EXPECT_EQ(NormalFrameGeometry(&window), frame);
  window.showMaximized();
  for (int cycle = 0; cycle < 5; ++cycle) {
    window.showNormal();
    window.showMaximized();
    EXPECT_EQ(NormalFrameGeometry(&window), frame) << cycle;
  }
  // A new placement replaces the waiting one.
  const QRect other(10, 20, 500, 300);
  PlaceWindowFrame(&window, other);
  EXPECT_EQ(NormalFrameGeometry(&window), other);
}

// Told the decoration before its first show, a window is given the client of its frame from the
// start, beside the decoration. Shown maximised, that client is its normal rectangle (the one
// the window manager restores it to) and its normal frame is the frame it was given.
TEST(WindowFitTest, ADecorationToldBeforeTheFirstShowGivesTheClientOfTheFrame) {
  const QMargins decoration(1, 24, 1, 1);
  ToldDecoration told(decoration);
  const QRect frame(40, 30, 600, 400);
  const QRect client(frame.topLeft() + QPoint(1, 24), QSize(598, 375));
  QWidget window;
  window.setMinimumSize(800, 600);
  PlaceWindowFrame(&window, frame);
  EXPECT_EQ(window.geometry(), client);
  EXPECT_EQ(NormalFrameGeometry(&window), frame);
  window.showMaximized();
  EXPECT_EQ(window.normalGeometry(), client);
  EXPECT_EQ(NormalFrameGeometry(&window), frame);
}

// A dialog too large for its screen, or placed off it, opens inside the available area.
TEST(WindowFitTest, DialogOpensInsideTheAvailableArea) {
  BrindleDialog dialog(1);
  const QRect area = dialog.screen()->availableGeometry();
  dialog.resize(area.width() + 400, 200);
  dialog.move(area.right() - 100, area.top() - 50);
  dialog.show();
  EXPECT_TRUE(area.contains(dialog.frameGeometry())) << dialog.frameGeometry().x() << "," << dialog.frameGeometry().y();
  dialog.hide();
}

// A dialog's first show puts its frame (the client with the decoration the window manager tells
// before the window is mapped) inside the available area: one larger than the area, with a
// layout's minimum that cannot fit, and one whose client fits but whose title bar or borders
// would not. One that fits keeps the position Qt gives it, centred over its owner.
TEST(WindowFitTest, ADialogsFirstShowFitsItsFrameInTheArea) {
  const QMargins decoration(1, 20, 1, 5);
  ToldDecoration told(decoration);
  QWidget owner;
  const QRect area = owner.screen()->availableGeometry();
  owner.setGeometry(area.adjusted(40, 30, -40, -30));
  const struct {
    const char* name;
    QSize client;
  } cases[] = {
      {"larger than the area", area.size() + QSize(200, 100)},
      {"as tall as the area", {area.width() / 2, area.height()}},
      {"taller than the area with its title bar", {area.width() / 2, area.height() - 10}},
      {"wider than the area with its borders", {area.width() - 1, area.height() / 2}},
      {"fits", area.size() / 2},
  };
  for (const auto& c : cases) {
    QDialog qtPlaced(&owner);
    qtPlaced.setMinimumSize(c.client);
    qtPlaced.show();
    const QRect qtClient = qtPlaced.geometry();
    qtPlaced.hide();
    BrindleDialog dialog(1, &owner);
    dialog.setMinimumSize(c.client);
    dialog.show();
    const QRect frame = dialog.geometry().marginsAdded(decoration);
    EXPECT_TRUE(area.contains(frame)) << c.name << ": " << frame.x() << "," << frame.y() << " " << frame.width()
                                      << "x" << frame.height();
    if (area.contains(qtClient.marginsAdded(decoration))) {
      EXPECT_EQ(dialog.geometry(), qtClient) << c.name;
    } else {
      // As large as the area leaves it, or the size it asked for.
      EXPECT_EQ(dialog.size(), c.client.boundedTo(area.size().shrunkBy(decoration))) << c.name;
    }
    dialog.hide();
  }
}

// The open dialog, as large as the available area, opens with its title bar inside it.
TEST(WindowFitTest, TheOpenDialogOpensWithItsFrameInTheArea) {
  const QMargins decoration(1, 20, 1, 5);
  ToldDecoration told(decoration);
  OpenFileDialog dialog(nullptr, QStringLiteral("All files (*)"), OpenFileDialog::Choice::Files);
  const QRect area = dialog.screen()->availableGeometry();
  dialog.resize(area.size());
  dialog.show();
  const QRect frame = dialog.geometry().marginsAdded(decoration);
  EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
  dialog.reject();
}

// A message box taller than its screen opens with its frame inside the available area.
TEST(WindowFitTest, AMessageBoxOpensWithItsFrameInTheArea) {
  const QMargins decoration(1, 20, 1, 5);
  ToldDecoration told(decoration);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QStringList lines;
  for (int line = 0; line < area.height() / 4; ++line) lines << QStringLiteral("Line %1").arg(line);
  std::optional<QRect> client;
  QTimer answer;
  answer.setInterval(10);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    client = box->geometry();
    box->button(QMessageBox::Ok)->click();
  });
  answer.start();
  EXPECT_EQ(BrindleMessageBox(lines.join(QLatin1Char('\n')), QStringLiteral("Lumaport 3"), MB_OK), IDOK);
  ASSERT_TRUE(client.has_value());
  const QRect frame = client->marginsAdded(decoration);
  EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
}

}  // namespace
}  // namespace lp::test

namespace {

// The box as a window shows it: its pixels.
QImage shown(QWidget& box) { return box.grab().toImage(); }

}  // namespace

// A path box in a row with room shows its whole path; a box narrower than its path shows both
// ends (the middle elided), where a plain line edit shows one end only.
TEST(PathEditTest, ShowsTheWholePathWhereItFitsElseBothEnds) {
  const QString path = QStringLiteral("/home/user/lumaport/.lumaport/machine/videos/Lumaport/ConvertedVideos");
  QWidget row;
  auto* layout = new QHBoxLayout(&row);
  auto* box = new lp::PathEdit(&row);
  layout->addWidget(box);
  layout->addStretch();
  box->setText(path);
  row.resize(1000, 60);
  row.show();
  QApplication::processEvents();
  EXPECT_GE(box->width(), lp::LineEditWidthFor(*box, path));
  EXPECT_EQ(box->cursorPosition(), 0);

  const auto narrow = [](const QString& text) {
    auto box = std::make_unique<lp::PathEdit>();
    box->setText(text);
    box->resize(lp::LineEditWidthFor(*box, text) / 2, box->sizeHint().height());
    return shown(*box);
  };
  const QString otherEnd = QString(path).replace(QStringLiteral("ConvertedVideos"), QStringLiteral("ConvertedPhotos"));
  const QString otherStart = QString(path).replace(QStringLiteral("/home/user"), QStringLiteral("/home/ally"));
  EXPECT_NE(narrow(path), narrow(otherEnd));
  EXPECT_NE(narrow(path), narrow(otherStart));
}
