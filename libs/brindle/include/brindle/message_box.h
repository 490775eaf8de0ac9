// Message boxes of the dialog toolkit. Every message box of the program goes through one
// message sink, so that logic is tested with a recording sink and no window. QtCore only:
// libraries without Widgets may ask questions too.
#pragma once

#include <QObject>
#include <QString>

namespace lp {

// The flags callers pass (the button set in the low nibble, the icon in the next one).
enum MessageBoxFlags : unsigned {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_ABORTRETRYIGNORE = 0x2,
  MB_YESNOCANCEL = 0x3,
  MB_YESNO = 0x4,
  MB_RETRYCANCEL = 0x5,
  MB_ICONHAND = 0x10,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONEXCLAMATION = 0x30,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40,
  MB_ICONASTERISK = 0x40,
  MB_DEFBUTTON2 = 0x100,
  MB_DEFBUTTON3 = 0x200,
};

// The answers.
enum MessageBoxResult : int {
  IDOK = 1,
  IDCANCEL = 2,
  IDABORT = 3,
  IDRETRY = 4,
  IDIGNORE = 5,
  IDYES = 6,
  IDNO = 7,
};

struct MessageRequest {
  QString text;
  QString caption;
  unsigned flags = MB_OK;
  QObject* parent = nullptr;  // the owner window (a QWidget), or null
};

// Shows a message box and returns the button chosen. May be called from any thread: the real
// sink hands the box to the UI thread and waits for the answer.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual int showMessage(const MessageRequest& request) = 0;
};

// The sink in use: the real one (Qt message boxes) unless a test installed another.
MessageSink& messageSink();
// Installs a sink (a recording one in tests); null puts the real one back. Not owned.
void setMessageSink(MessageSink* sink);

// Answers every worker still waiting for a box of the real sink with the box's refusing button
// (Cancel, No, Abort or OK). A window calls it before it joins its workers, so that a worker
// waiting for the UI thread cannot hold the join up forever.
void abandonPendingMessages();

// Abandons the pending boxes and, while it lives, answers every box asked off the UI thread
// with its refusing button at once. A closing window holds one from the abandon to the last
// join of its workers, so a worker that asks after the abandon cannot hold the join up either.
class ScopedMessageClosing {
 public:
  ScopedMessageClosing();
  ~ScopedMessageClosing();
  ScopedMessageClosing(const ScopedMessageClosing&) = delete;
  ScopedMessageClosing& operator=(const ScopedMessageClosing&) = delete;
};

}  // namespace lp

// The caption of the program's message boxes.
inline constexpr const char* kLumaportCaption = "Lumaport 3";

// The toolkit's message box: text, caption, MB_* flags, owner window (may be null). Returns the
// ID* of the chosen button.
int BrindleMessageBox(const QString& text, const QString& caption, unsigned flags,
                      QObject* parent = nullptr);
// The same with a resource string id as text (empty when the id is unknown).
int BrindleMessageBox(int stringId, const QString& caption, unsigned flags,
                      QObject* parent = nullptr);
