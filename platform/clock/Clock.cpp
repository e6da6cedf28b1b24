// SPDX-License-Identifier: MIT
#include "platform/clock/Clock.h"

#include <ctime>

namespace platform::clock {

// Converts the current time to local calendar fields; tm counts years from 1900 and months from 0.
LocalTime SystemClock::Now() const {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace platform::clock
