// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The text forms of the values this program writes into its lines (sums, counts, dates, times),
// read back: by the fields of a digital report and by the device sections (devinfo/DeviceLines).
// The lines are the program's own, so each form is read one way; a text that does not read as
// its form is not guessed at (the caller reports it).
namespace reports::data {

using Json = nlohmann::ordered_json;

// Money: "-?D+.DD" as the program writes it (hundredths) into a count of hundredths.
std::optional<int64_t> HundredthsFromText(std::string_view text);
// Thousandths from "D+.DDD".
std::optional<int64_t> ThousandthsFromText(std::string_view text);
// A count of units as a decimal string with `places` digits after the point ("12.34" for
// 1234 and 2 places, "1234" for 0 places); places above 18 are taken as 18.
std::string DecimalString(int64_t units, int places);
// Digits only (no sign), at most 18 of them.
std::optional<int64_t> NumberFromText(std::string_view text);
// Two numbers of up to six digits joined by separator ("1.0", the mode and its sub-mode).
std::optional<std::pair<int64_t, int64_t>> NumberPair(std::string_view text, char separator);

// "d/m/y" or "d.m.y" as ISO 8601 "YYYY-MM-DD"; a year below 100 is 2000 + year (the two-digit
// years of the register). Nothing for a day that is not in the calendar.
std::optional<std::string> IsoDate(std::string_view text);
// "h:m" or "h:m:s" as "HH:MM" or "HH:MM:SS"; nothing outside 0-23, 0-59.
std::optional<std::string> IsoTime(std::string_view text);

// Trims spaces and tabs at both ends.
std::string_view Trim(std::string_view text);

}  // namespace reports::data
