// SPDX-License-Identifier: MIT
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QThread>
#include <exception>
#include <future>
#include <string>
#include <type_traits>

// What the Qt host's parts share: the hand-over to the user-interface thread and the
// conversions between UTF-8 and Qt's strings.
namespace platform::dialogs::qt {

inline bool OnGuiThread() {
  return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs f on the user-interface thread and waits for it: what a caller needs an answer for
// (reads, dialogs). The hand-over is a promise rather than a blocking queued call so that
// everything f touches is ordered for the caller by the standard library (and visible as such
// to a thread checker). Writes do not come this way: see ChangeQueue::Post.
template <typename F>
void WaitOnGui(F&& f) {
  std::promise<void> done;
  std::exception_ptr error;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [&] {
        try {
          f();
        } catch (...) {
          error = std::current_exception();
        }
        done.set_value();
      },
      Qt::QueuedConnection);
  done.get_future().wait();
  if (error) std::rethrow_exception(error);
}

template <typename F>
auto OnGui(F&& f) -> decltype(f()) {
  using R = decltype(f());
  if (OnGuiThread()) return f();
  if constexpr (std::is_void_v<R>) {
    WaitOnGui(f);
  } else {
    R r{};
    WaitOnGui([&] { r = f(); });
    return r;
  }
}

inline QString Q(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
inline std::string S(const QString& s) { return s.toUtf8().toStdString(); }

}  // namespace platform::dialogs::qt
