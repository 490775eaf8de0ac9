#include "feed_dialogs/opml_import_run.h"

#include "feed_dialogs/feed_modal_state.h"
#include "platform/ui_call.h"
#include "shared_dialogs/shared_dialogs.h"

#include <QEventLoop>
#include <QWidget>

#include <mutex>

namespace lp::feeds {

// What the worker, Stop and a running ImportOpmlFile share. ImportOpmlFile keeps its own
// reference, so it outlives the run object when a stop comes from the owner's destruction.
struct OpmlImportRun::Waiting {
  std::mutex mutex;
  QEventLoop* loop = nullptr;  // the loop a running ImportOpmlFile waits in (UI thread)
  bool finished = false;
  bool stopped = false;

  bool isStopped() {
    std::lock_guard lock(mutex);
    return stopped;
  }
};

namespace {

// The feeds of one list in the report dialog (its first form: not added; second: subscribed).
void showReport(QWidget* feedWindow, const std::string& list, bool alreadySubscribed) {
  if (list.empty()) return;
  FeedModalState modal;
  CAddOpmlMsgDlg report(feedWindow);
  report.m_strFeedList = QString::fromStdString(list).replace(QLatin1String("\r\n"),
                                                              QLatin1String("\n"));
  report.m_bAlreadySubscribed = alreadySubscribed;
  report.DoModal();
}

}  // namespace

OpmlImportRun::OpmlImportRun(CRSSMamager& store, QWidget* feedWindow)
    : store_(store),
      feedWindow_(feedWindow),
      waiting_(std::make_shared<Waiting>()),
      import_(store, [waiting = waiting_](int) {
        std::lock_guard lock(waiting->mutex);
        waiting->finished = true;
        if (QEventLoop* loop = waiting->loop) lp::postCall(loop, [loop] { loop->quit(); });
      }) {}

OpmlImportRun::~OpmlImportRun() { Stop(); }

bool OpmlImportRun::IsRunning() const { return import_.IsRunning(); }

void OpmlImportRun::Stop() {
  import_.Stop();
  std::lock_guard lock(waiting_->mutex);
  waiting_->stopped = true;
  if (waiting_->loop) waiting_->loop->quit();
}

int OpmlImportRun::ImportOpmlFile(const std::string& path) {
  // Only locals from here on once the loop has run: a stop may have destroyed this object.
  const std::shared_ptr<Waiting> waiting = waiting_;
  const QPointer<QWidget> window = feedWindow_;
  CRSSMamager& store = store_;
  {
    std::lock_guard lock(waiting->mutex);
    if (waiting->stopped || waiting->loop) return -1;
    waiting->finished = false;
  }
  if (window) window->setEnabled(false);
  QPointer<CDialogLoading> loading = new CDialogLoading(window);
  loading->Create();
  loading->show();
  loading->repaint();

  const int oldCount = store.GetChannelCount();
  QEventLoop loop;
  const bool started = import_.Start(path);
  if (started) {
    std::unique_lock lock(waiting->mutex);
    if (!waiting->finished && !waiting->stopped) {
      waiting->loop = &loop;
      lock.unlock();
      loop.exec();
      lock.lock();
      waiting->loop = nullptr;
    }
  }
  delete loading.data();
  if (window) window->setEnabled(true);
  if (!started || waiting->isStopped()) return -1;

  showReport(window, store.NotAddedList(), false);
  if (waiting->isStopped()) return -1;
  showReport(window, store.AlreadySubscribedList(), true);
  if (waiting->isStopped()) return -1;
  return oldCount;
}

}  // namespace lp::feeds
