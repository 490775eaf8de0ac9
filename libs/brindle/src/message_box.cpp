#include "brindle/message_box.h"

#include "brindle/window_fit.h"
#include "platform/resources.h"
#include "platform/ui_call.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QShowEvent>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace lp {
namespace {

// The answer given when no box can be shown: the refusing button of the set.
int refusingAnswer(unsigned flags) {
  switch (flags & 0xF) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL:
      return IDCANCEL;
    case MB_ABORTRETRYIGNORE:
      return IDABORT;
    case MB_YESNO:
      return IDNO;
    default:
      return IDOK;
  }
}

struct ButtonMap {
  QMessageBox::StandardButton button;
  int answer;
};

// A box that opens with its frame inside its screen's available area, as the toolkit's dialogs.
class FittedMessageBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    if (!event->spontaneous()) KeepWindowOnScreen(this);
  }
};

int showOnUiThread(const MessageRequest& request) {
  FittedMessageBox box(qobject_cast<QWidget*>(request.parent));
  // Texts carry file and feed names: never read them as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(request.text);
  // A named file, folder or web address can be selected and copied.
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  box.setWindowTitle(request.caption);
  switch (request.flags & 0xF0) {
    case MB_ICONHAND: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  std::vector<ButtonMap> buttons;
  switch (request.flags & 0xF) {
    case MB_OKCANCEL:
      buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_ABORTRETRYIGNORE:
      buttons = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY},
                 {QMessageBox::Ignore, IDIGNORE}};
      break;
    case MB_YESNOCANCEL:
      buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO},
                 {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_YESNO:
      buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
      break;
    case MB_RETRYCANCEL:
      buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    default:
      buttons = {{QMessageBox::Ok, IDOK}};
      break;
  }
  QMessageBox::StandardButtons set;
  for (const auto& b : buttons) set |= b.button;
  box.setStandardButtons(set);
  const size_t defaultIndex = (request.flags & MB_DEFBUTTON3) ? 2 : (request.flags & MB_DEFBUTTON2) ? 1 : 0;
  if (defaultIndex < buttons.size()) box.setDefaultButton(buttons[defaultIndex].button);
  const int chosen = box.exec();
  for (const auto& b : buttons) {
    if (b.button == chosen) return b.answer;
  }
  return refusingAnswer(request.flags);
}

// Holds the answer of a box shown for a worker. When the posted call is dropped unrun, the
// last reference goes with it and the waiter gets the refusing answer.
struct Pending {
  std::mutex mutex;
  std::condition_variable done;
  bool answered = false;
  int answer = 0;

  void set(int value) {
    std::lock_guard lock(mutex);
    if (answered) return;
    answer = value;
    answered = true;
    done.notify_all();
  }
};

struct AnswerGuard {
  AnswerGuard(std::shared_ptr<Pending> p, int f) : pending(std::move(p)), fallback(f) {}
  AnswerGuard(const AnswerGuard&) = delete;
  AnswerGuard& operator=(const AnswerGuard&) = delete;
  ~AnswerGuard() { pending->set(fallback); }
  std::shared_ptr<Pending> pending;
  int fallback;
};

// Boxes that workers wait for, with the answer each gets when abandoned.
std::mutex waitingMutex;
std::vector<std::pair<std::weak_ptr<Pending>, int>> waiting;
// Live ScopedMessageClosing objects (guarded by waitingMutex).
int closingCount = 0;

class QtMessageSink final : public MessageSink {
 public:
  int showMessage(const MessageRequest& request) override {
    QCoreApplication* app = QCoreApplication::instance();
    if (!qobject_cast<QApplication*>(app)) return refusingAnswer(request.flags);
    if (QThread::currentThread() == app->thread()) return showOnUiThread(request);

    auto pending = std::make_shared<Pending>();
    // Listed before the box is posted: an abandon that comes between the two must reach it.
    {
      std::lock_guard lock(waitingMutex);
      // A closing window joins its workers: a box asked now could never be answered.
      if (closingCount > 0) return refusingAnswer(request.flags);
      waiting.emplace_back(pending, refusingAnswer(request.flags));
    }
    auto guard = std::make_shared<AnswerGuard>(pending, refusingAnswer(request.flags));
    // The owner may die while the box waits for its turn: keep only a guarded pointer.
    QPointer<QObject> parent(request.parent);
    MessageRequest copy = request;
    postCall(app, [guard, copy, parent]() mutable {
      {
        // Abandoned while it waited for its turn: nobody would read the answer.
        std::lock_guard lock(guard->pending->mutex);
        if (guard->pending->answered) return;
      }
      copy.parent = parent.data();
      guard->pending->set(showOnUiThread(copy));
    });
    guard.reset();
    int answer = 0;
    {
      std::unique_lock lock(pending->mutex);
      pending->done.wait(lock, [&] { return pending->answered; });
      answer = pending->answer;
    }
    std::lock_guard lock(waitingMutex);
    std::erase_if(waiting, [&](const auto& w) { return w.first.expired() || w.first.lock() == pending; });
    return answer;
  }
};

std::atomic<MessageSink*> installedSink{nullptr};

}  // namespace

MessageSink& messageSink() {
  static QtMessageSink realSink;
  MessageSink* sink = installedSink.load();
  return sink ? *sink : realSink;
}

void setMessageSink(MessageSink* sink) { installedSink = sink; }

void abandonPendingMessages() {
  std::lock_guard lock(waitingMutex);
  for (const auto& [weak, answer] : waiting) {
    if (auto pending = weak.lock()) pending->set(answer);
  }
}

ScopedMessageClosing::ScopedMessageClosing() {
  {
    std::lock_guard lock(waitingMutex);
    ++closingCount;
  }
  abandonPendingMessages();
}

ScopedMessageClosing::~ScopedMessageClosing() {
  std::lock_guard lock(waitingMutex);
  --closingCount;
}

}  // namespace lp

int BrindleMessageBox(const QString& text, const QString& caption, unsigned flags,
                      QObject* parent) {
  return lp::messageSink().showMessage({text, caption, flags, parent});
}

int BrindleMessageBox(int stringId, const QString& caption, unsigned flags, QObject* parent) {
  return BrindleMessageBox(lp::resString(stringId), caption, flags, parent);
}
