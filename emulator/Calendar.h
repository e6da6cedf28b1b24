// SPDX-License-Identifier: MIT
#pragma once

#include <compare>
#include <cstdint>

namespace emulator {

// A calendar date with its full year.
struct Date {
  int year = 2004;
  int month = 1;
  int day = 1;
  friend bool operator==(const Date&, const Date&) = default;
  friend auto operator<=>(const Date&, const Date&) = default;
};

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
  friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
  friend auto operator<=>(const TimeOfDay&, const TimeOfDay&) = default;
};

struct DateTime {
  Date date;
  TimeOfDay time;
  friend bool operator==(const DateTime&, const DateTime&) = default;
  friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

// Days since 1970-01-01 for a proleptic Gregorian date, and back.
int64_t DaysFromCivil(const Date& date);
Date CivilFromDays(int64_t days);
Date AddDays(const Date& date, int64_t days);
// Seconds since 1970-01-01 00:00:00 and back.
int64_t ToSeconds(const DateTime& when);
DateTime FromSeconds(int64_t seconds);
// Whether the day exists in its month (31 February does not).
bool IsValidDate(const Date& date);

}  // namespace emulator
