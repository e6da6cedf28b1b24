// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// Typed values out of the lines this program writes: the device dump, the journal of the
// state requests and the fields of a digital report. The lines are the program's own, so each
// label is known and read one way; a line whose value does not read as its kind is not
// guessed at (the caller reports it).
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

// "d/m/y" or "d.m.y" as ISO 8601 "YYYY-MM-DD"; a year below 100 is 2000 + year (the two-digit
// years of the register). Nothing for a day that is not in the calendar.
std::optional<std::string> IsoDate(std::string_view text);
// "h:m" or "h:m:s" as "HH:MM" or "HH:MM:SS"; nothing outside 0-23, 0-59.
std::optional<std::string> IsoTime(std::string_view text);

// The state requests whose journal lines ValueFromLine reads, and the dump's sections.
enum class Section { KkmState, Blocks, Registers, EklzState, Ranges };

// One line read: the key it fills and its typed value (null where the line says the reply was
// too short to hold it, or that the value was not read). `money` gives the decimal places of sums.
struct LineValue {
  std::string key;
  Json value;
};
// A line of the section as a key and value; nothing for a line that is not one of the
// section's, or whose value does not read as its kind. Tabs and spaces around the label and
// the value (the dump aligns them with tabs) are not part of either.
std::optional<LineValue> ValueFromLine(Section section, std::string_view line, int moneyPlaces);

// Trims spaces and tabs at both ends.
std::string_view Trim(std::string_view text);

}  // namespace reports::data
