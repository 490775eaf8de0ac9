/*
 * Holds logind inhibitor locks over the system D-Bus and passes logind's PrepareForSleep signal to
 * the handler kept by the SleepInhibitor base. take() calls Manager.Inhibit and keeps its own
 * duplicate of the returned descriptor, one per lock kind; release() closes it, which ends the
 * lock. A mutex guards both descriptors, and the destructor releases both. A receiver object is
 * connected to the signal while a handler is set. process() returns the inhibitor given to
 * setProcess, else one logind inhibitor made on first use.
 */
#include "platform/sleep_inhibitor.h"

#include <QDBusConnection>
#include <QObject>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace lp {

namespace {

constexpr char kLogindService[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindManager[] = "org.freedesktop.login1.Manager";

// Receives logind's PrepareForSleep(bool) signal.
class SleepSignalReceiver : public QObject {
  Q_OBJECT

 public:
  // The inhibitor below owns its receiver, so owner_ stays valid for the receiver's whole life.
  explicit SleepSignalReceiver(SleepInhibitor& owner) : owner_(owner) {}

 public slots:
  void onPrepareForSleep(bool starting) { owner_.PrepareForSleep(starting); }

 private:
  SleepInhibitor& owner_;
};

class LogindSleepInhibitor final : public SleepInhibitor {
 public:
  ~LogindSleepInhibitor() override {
    release(Lock::IdleBlock);
    release(Lock::SleepDelay);
  }

  // The signal is connected once, on the first non-empty handler; later non-empty handlers only
  // replace the stored one, and an empty handler disconnects and drops the receiver.
  void setPrepareForSleep(std::function<void(bool starting)> handler) override {
    const bool listen = static_cast<bool>(handler);
    SleepInhibitor::setPrepareForSleep(std::move(handler));
    if (listen && !receiver_) {
      receiver_ = std::make_unique<SleepSignalReceiver>(*this);
      QDBusConnection::systemBus().connect(kLogindService, kLogindPath, kLogindManager, "PrepareForSleep",
                                           receiver_.get(), SLOT(onPrepareForSleep(bool)));
    } else if (!listen && receiver_) {
      QDBusConnection::systemBus().disconnect(kLogindService, kLogindPath, kLogindManager, "PrepareForSleep",
                                              receiver_.get(), SLOT(onPrepareForSleep(bool)));
      receiver_.reset();
    }
  }

  bool take(Lock lock, const std::string& why) override {
    std::lock_guard guard(mutex_);
    int& fd = fdOf(lock);
    // Taking a held lock again does nothing and reports success, so each kind holds at most one
    // descriptor.
    if (fd >= 0) return true;
    QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager, "Inhibit");
    // An idle lock blocks; a sleep lock only delays sleep until it is released.
    const bool idle = lock == Lock::IdleBlock;
    call << QString(idle ? "idle" : "sleep") << QString("Lumaport") << QString::fromStdString(why)
         << QString(idle ? "block" : "delay");
    // Waits up to 5000 ms for logind while holding the mutex, so held() and release() wait as
    // well.
    const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    const auto descriptor = reply.arguments().first().value<QDBusUnixFileDescriptor>();
    if (!descriptor.isValid()) return false;
    // The lock lasts while a descriptor of it stays open: keep a copy of our own.
    fd = fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    return fd >= 0;
  }

  void release(Lock lock) override {
    std::lock_guard guard(mutex_);
    int& fd = fdOf(lock);
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  bool held(Lock lock) const override {
    std::lock_guard guard(mutex_);
    return (lock == Lock::IdleBlock ? idleFd_ : sleepFd_) >= 0;
  }

 private:
  int& fdOf(Lock lock) { return lock == Lock::IdleBlock ? idleFd_ : sleepFd_; }

  mutable std::mutex mutex_;
  int idleFd_ = -1;
  int sleepFd_ = -1;
  std::unique_ptr<SleepSignalReceiver> receiver_;
};

// Not owned here; null means process() falls back to the logind inhibitor.
std::atomic<SleepInhibitor*> g_processInhibitor{nullptr};

}  // namespace

std::unique_ptr<SleepInhibitor> makeLogindSleepInhibitor() {
  return std::make_unique<LogindSleepInhibitor>();
}

SleepInhibitor& SleepInhibitor::process() {
  if (SleepInhibitor* installed = g_processInhibitor.load()) return *installed;
  static const std::unique_ptr<SleepInhibitor> logind = makeLogindSleepInhibitor();
  return *logind;
}

// The caller keeps ownership and must keep the inhibitor alive while it is installed; passing
// nullptr restores the logind default.
void SleepInhibitor::setProcess(SleepInhibitor* inhibitor) { g_processInhibitor = inhibitor; }

}  // namespace lp

#include "sleep_inhibitor.moc"
