#include "platform/display.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace lp {

namespace {

struct HeldMessage {
  QtMsgType type;
  QByteArray category;
  QString text;
};

// Set while the display is being opened; Qt may report from threads of its own meanwhile.
std::mutex heldMutex;
std::vector<HeldMessage>* heldMessages = nullptr;
QString* unreachableText = nullptr;

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  const std::lock_guard lock(heldMutex);
  if (type == QtFatalMsg) {
    // Qt found no platform it could start: it would abort as soon as this returns.
    std::fprintf(stderr, "%s\n", unreachableText->arg(namedDisplay()).toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(kExitNoDisplay);
  }
  heldMessages->push_back({type, QByteArray(context.category ? context.category : "default"), text});
}

}  // namespace

QString namedDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const QString value = qEnvironmentVariable(name);
    if (!value.isEmpty()) return value;
  }
  return {};
}

void openDisplayOrExit(const std::function<void()>& makeApplication, const QString& unreachable) {
  std::vector<HeldMessage> held;
  QString text = unreachable;
  {
    const std::lock_guard lock(heldMutex);
    heldMessages = &held;
    unreachableText = &text;
  }
  const QtMessageHandler previous = qInstallMessageHandler(holdMessage);
  makeApplication();
  qInstallMessageHandler(previous);
  {
    const std::lock_guard lock(heldMutex);
    heldMessages = nullptr;
    unreachableText = nullptr;
  }
  for (const HeldMessage& message : held) {
    const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
    previous(message.type, context, message.text);
  }
}

}  // namespace lp
