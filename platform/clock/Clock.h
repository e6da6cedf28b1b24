// SPDX-License-Identifier: MIT
#pragma once

namespace platform::clock {

struct LocalTime {
  int year = 1970;  // with its century
  int month = 1;    // 1 to 12
  int day = 1;      // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Where the program takes the time from; tests put a clock of their own in its place.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() const = 0;
};

// The machine's local time.
class SystemClock final : public Clock {
 public:
  LocalTime Now() const override;
};

// A clock that always tells the time it was given.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(LocalTime time) : time_(time) {}
  void Set(LocalTime time) { time_ = time; }
  LocalTime Now() const override { return time_; }

 private:
  LocalTime time_;
};

}  // namespace platform::clock
