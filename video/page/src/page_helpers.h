// Small helpers the video page's sources share.
#pragma once

#include <QApplication>
#include <QImage>
#include <QString>

#include "appstate/app_state.h"
#include "brindle/message_box.h"
#include "drive_helpers/drive_helpers.h"
#include "main_window/seams.h"
#include "platform/resources.h"

namespace lp::video {

// Item messages the page posts to itself: the target loader's begin (0) and end (1) notices
// and one per loaded target element (param: its place in the load).
inline constexpr int kItemMsgLoaderState = 10001;
inline constexpr int kItemMsgTargetLoaded = 10003;

// A list element's picture: a still read as a picture, else a frame of the video or capsule,
// fitted into the thumbnail box. unreadable: the library could not read the video (its
// element is then invalid). Safe on any thread.
QImage MakeVideoThumbnail(const QString& path, int capsuleId, bool& unreadable);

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

}  // namespace lp::video
