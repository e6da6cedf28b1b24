// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "emulator/Scenario.h"

namespace emulator {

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
