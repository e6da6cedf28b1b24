// SPDX-License-Identifier: MIT
#include "platform/dialogs/qt/ChangeQueue.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <tuple>
#include <utility>

#include "platform/dialogs/qt/GuiThread.h"

namespace platform::dialogs::qt {

ChangeQueue::ChangeQueue() {
  flushTimer.setSingleShot(true);
  QObject::connect(&flushTimer, &QTimer::timeout, this, [this] { Flush(); });
}

void ChangeQueue::Post(Change change) {
  if (OnGuiThread()) {
    Flush();
    change.window->Apply(change, nullptr);
    return;
  }
  std::unique_lock lock(pendingMutex);
  pending.push_back(std::move(change));
  if (!wakePosted) {
    wakePosted = true;
    QMetaObject::invokeMethod(
        this, [this] { Wake(); }, Qt::QueuedConnection);
  }
  if (pending.size() >= kMaxPending)
    pendingTaken.wait_for(lock, std::chrono::seconds(5),
                          [this] { return pending.size() < kMaxPending; });
}

void ChangeQueue::Wake() {
  const qint64 since = sinceFlush.isValid() ? sinceFlush.elapsed() : kFlushIntervalMs;
  if (since >= kFlushIntervalMs) {
    Flush();
  } else if (!flushTimer.isActive()) {
    flushTimer.start(static_cast<int>(kFlushIntervalMs - since));
  }
}

void ChangeQueue::Flush() {
  {
    std::lock_guard lock(pendingMutex);
    wakePosted = false;
    if (!pending.empty()) {
      if (applying.empty())
        applying.swap(pending);
      else
        std::move(pending.begin(), pending.end(), std::back_inserter(applying));
      pending.clear();
    }
  }
  pendingTaken.notify_all();
  flushTimer.stop();
  sinceFlush.start();
  // A field written again later in the batch shows only its last value: the earlier writes
  // are skipped (a handler writes every field back after each document).
  if (applied == 0 && applying.size() > 1) {
    std::map<std::tuple<ChangeTarget*, Op, int>, size_t> last;
    for (size_t i = applying.size(); i-- > 0;) {
      Change& c = applying[i];
      if (c.op != Op::SetText && c.op != Op::SetChecked && c.op != Op::SetLimit &&
          c.op != Op::SetTitle)
        continue;
      auto [at, fresh] = last.try_emplace({c.window, c.op, c.id}, i);
      if (!fresh) c.op = Op::Skip;
    }
  }
  // A change may call back into a window (a focus move, a page switch) and so here again: the
  // inner call goes on where this one is, so the order stays.
  std::vector<std::string> lines;
  while (applied < applying.size()) {
    Change c = std::move(applying[applied++]);
    if (c.op == Op::Skip) continue;
    if (c.op == Op::ListAppend) {
      // A run of lines to one list becomes one insertion.
      lines.clear();
      lines.push_back(std::move(c.text));
      while (applied < applying.size() && applying[applied].op == Op::ListAppend &&
             applying[applied].window == c.window && applying[applied].id == c.id)
        lines.push_back(std::move(applying[applied++].text));
      c.window->Apply(c, &lines);
    } else {
      c.window->Apply(c, nullptr);
    }
  }
  applying.clear();
  applied = 0;
}

void ChangeQueue::Forget(ChangeTarget* window) {
  std::lock_guard lock(pendingMutex);
  std::erase_if(pending, [window](const Change& c) { return c.window == window; });
}

}  // namespace platform::dialogs::qt
