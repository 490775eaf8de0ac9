#include "platform/sleep_inhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

namespace lp {

namespace {

class LogindSleepInhibitor final : public SleepInhibitor {
 public:
  ~LogindSleepInhibitor() override {
    release(Lock::IdleBlock);
    release(Lock::SleepDelay);
  }

  bool take(Lock lock, const std::string& why) override {
    std::lock_guard guard(mutex_);
    int& fd = fdOf(lock);
    if (fd >= 0) return true;
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "Inhibit");
    const bool idle = lock == Lock::IdleBlock;
    call << QString(idle ? "idle" : "sleep") << QString("Lumaport") << QString::fromStdString(why)
         << QString(idle ? "block" : "delay");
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
};

}  // namespace

std::unique_ptr<SleepInhibitor> makeLogindSleepInhibitor() {
  return std::make_unique<LogindSleepInhibitor>();
}

}  // namespace lp
