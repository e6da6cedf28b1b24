// SPDX-License-Identifier: MIT
#include "emulator/Calendar.h"

namespace emulator {

// Howard Hinnant's days_from_civil / civil_from_days.
int64_t DaysFromCivil(const Date& date) {
  // January and February count as the end of the year before, which puts the leap day last in the
  // counted year.
  int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t m = date.month;
  // Day within a year starting on 1 March: 1 March gives 0 and 1 April gives 31.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Date CivilFromDays(int64_t z) {
  z += 719468;
  // Division truncates toward zero, so negative days are shifted first to round down to the
  // earlier era.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp + (mp < 10 ? 3 : -9);
  return Date{static_cast<int>(y + (m <= 2 ? 1 : 0)), static_cast<int>(m), static_cast<int>(d)};
}

Date AddDays(const Date& date, int64_t days) { return CivilFromDays(DaysFromCivil(date) + days); }

int64_t ToSeconds(const DateTime& when) {
  return DaysFromCivil(when.date) * 86400 + when.time.hour * 3600 + when.time.minute * 60 +
         when.time.second;
}

DateTime FromSeconds(int64_t seconds) {
  // Rounds down before 1970 too: -1 gives day -1 with 86399 seconds left, which is 23:59:59 on 31
  // December 1969.
  int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  int64_t rest = seconds - days * 86400;
  return DateTime{CivilFromDays(days),
                  TimeOfDay{static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                            static_cast<int>(rest % 60)}};
}

bool IsValidDate(const Date& date) {
  if (date.month < 1 || date.month > 12 || date.day < 1) return false;
  // A day past the month's end rolls over, so 31 February 2023 comes back as 3 March and differs.
  return CivilFromDays(DaysFromCivil(date)) == date;
}

}  // namespace emulator
