// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace app {

// What the window's title says of a report being taken, ahead of its caption: the bar's per
// cent, the time left while the run counts its documents, and that the register is printing.
// Seen from the task bar while the window is covered, and without a look at the bar.
class RunTitle {
 public:
  using Clock = std::chrono::steady_clock;

  // A run begins or ends; either way the title has nothing to say until the run tells it.
  void Reset();
  void SetPosition(int position) { position_ = position; }
  // done of total documents at `now`; the count starts with 0 done.
  void SetDocumentCount(int64_t done, int64_t total, Clock::time_point now);
  void SetPrinting(bool printing) { printing_ = printing; }

  // "ККМ печатает отчет, 37%, осталось 12 мин — " (each part only when it has something to
  // say), or empty.
  std::string Prefix() const;

  // A span of time as the title gives it: "45 с", "12 мин" (minutes rounded up), "2 ч 05 мин".
  static std::string Duration(std::chrono::seconds span);

 private:
  int position_ = 0;
  bool printing_ = false;
  // Where the count of documents started, and where it is.
  std::optional<Clock::time_point> countStart_;
  int64_t doneAtStart_ = 0;
  int64_t done_ = 0;
  int64_t total_ = 0;
  Clock::time_point countNow_{};
};

}  // namespace app
