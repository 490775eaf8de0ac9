// Small helpers the pages' sources share: the wait cursor and a message box of the program.
#pragma once

#include <QApplication>
#include <QString>

#include "appstate/app_state.h"
#include "brindle/message_box.h"
#include "drive_helpers/drive_helpers.h"
#include "main_window/seams.h"
#include "platform/resources.h"

namespace lp {

// Holds the wait cursor for its lifetime.
struct WaitCursor {
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// A text in a message box of the program, the modal state raised around it.
inline int ShowPageMessage(const QString& text, unsigned flags) {
  ScopedModalState modal(lp::GetMainWindow() ? lp::GetMainWindow()->window() : nullptr);
  return BrindleMessageBox(text, QString::fromLatin1(kLumaportCaption), flags);
}
// The same with a resource string.
inline int ShowPageMessage(int stringId, unsigned flags) { return ShowPageMessage(lp::resString(stringId), flags); }

}  // namespace lp
