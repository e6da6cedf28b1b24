// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace platform::dialogs::qt {

struct Change;

// A window that carries out changes on the user-interface thread.
class ChangeTarget {
 public:
  // Carries out one change; lines holds the ListAppend lines of a run of them to one list
  // (change.text is then unused).
  virtual void Apply(Change& change, std::vector<std::string>* lines) = 0;

 protected:
  ~ChangeTarget() = default;
};

// A change to a control, as a handler asked for it.
enum class Op {
  SetText,
  Enable,
  Show,
  SetChecked,
  ListAppend,
  ListClear,
  SetSelected,
  SetRange,
  SetPosition,
  SetLimit,
  SetFocus,
  SetIcon,
  SetTitle,
  End,
  Skip
};

struct Change {
  ChangeTarget* window;
  Op op;
  int id;
  int a;
  int b;
  std::string text;
};

// The changes that workers write to the windows, taken by the user-interface thread in batches.
class ChangeQueue : public QObject {
 public:
  // How often the windows take what a worker wrote: often enough to look live, seldom enough
  // that a long journal costs one view update per batch, not per line.
  static constexpr int kFlushIntervalMs = 40;
  // A worker that writes faster than the windows take it waits (bounded) past this many.
  static constexpr size_t kMaxPending = 200000;

  ChangeQueue();
  // Carries out a change: at once on the user-interface thread (after what is queued), else
  // queued for it without waiting. Reads and dialogs take the queue first (Flush), so that
  // everything a thread wrote is in place before it is answered.
  void Post(Change change);
  void Flush();
  // Forgets queued changes to a window that goes.
  void Forget(ChangeTarget* window);

 private:
  void Wake();

  std::mutex pendingMutex;
  std::condition_variable pendingTaken;
  std::vector<Change> pending;  // written by workers, taken by Flush
  bool wakePosted = false;
  std::vector<Change> applying;  // the batch Flush works through (user-interface thread)
  size_t applied = 0;
  QTimer flushTimer;
  QElapsedTimer sinceFlush;
};

}  // namespace platform::dialogs::qt
