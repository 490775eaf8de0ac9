// Keys as the user types them, for the window and dialog tests.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

// Presses and releases a key on a widget.
inline void keyClick(QWidget* target, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QApplication::sendEvent(target, &release);
}
