// SPDX-License-Identifier: MIT
#pragma once
// What the Qt input plugins that play the user inside a real `zorvel` share (RunStarter here,
// the window benchmark's player in bench/).
#include <unistd.h>

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <string>

namespace playersupport {

// A line on standard output, for the test or benchmark that started the program.
inline void Say(const QString& line) {
  const std::string text = line.toStdString() + "\n";
  ssize_t ignored = ::write(STDOUT_FILENO, text.data(), text.size());
  (void)ignored;
}

inline QWidget* Control(QWidget* window, int id) {
  return window->findChild<QWidget*>(QString("id%1").arg(id));
}

// Clicked from the event loop rather than from the tick: the handler it starts runs a loop of
// its own, and the ticks must go on meanwhile.
inline void ClickLater(QAbstractButton* button) {
  QMetaObject::invokeMethod(
      button, [button] { button->click(); }, Qt::QueuedConnection);
}

}  // namespace playersupport
