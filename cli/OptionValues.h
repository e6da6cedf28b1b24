// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Options.h"
#include "reports/Catalogue.h"
#include "reports/RequestView.h"

// The values of the options as the command line reads them: numbers, ranges, names, dates.
namespace cli {

// The name a mistyped word most likely meant, of these names; nothing when none is near.
std::optional<std::string> NearestName(std::string_view word,
                                       const std::vector<std::string>& names);

// The report file that --file names, by the Save As rule: a name without an extension gets
// the default one (".txt"), unless it names a device, a FIFO or a folder that is there.
std::string ReportFileName(const std::string& given, const std::string& extension = "txt");

// Every number of the command line: decimal digits only, leading zeros allowed ("0300" is 300,
// "08" is 8), at most 2147483647. No sign, no space, no other base.
std::optional<int32_t> DecimalFromText(std::string_view text);

// The range of a number option and the window's field it fills, with a report type whose
// parameter check covers that field (so that the message is the window's own).
struct NumberRange {
  int32_t low, high;
  int reportType;
  int32_t reports::MainWindowFields::*field;
};
inline constexpr NumberRange kKpkRange{1, 99999999, reports::report_type::kDocumentByKpk,
                                       &reports::MainWindowFields::KpkNumber};
inline constexpr NumberRange kShiftFromRange{1, 9999, reports::report_type::kShiftTotals,
                                             &reports::MainWindowFields::ShiftFrom};
inline constexpr NumberRange kShiftToRange{1, 9999, reports::report_type::kShortByShifts,
                                           &reports::MainWindowFields::ShiftTo};
inline constexpr NumberRange kDayRange{1, 31, reports::report_type::kShortByDates,
                                       &reports::MainWindowFields::DateFromDay};
inline constexpr NumberRange kMonthRange{1, 12, reports::report_type::kShortByDates,
                                         &reports::MainWindowFields::DateFromMonth};
inline constexpr NumberRange kYearRange{0, 99, reports::report_type::kShortByDates,
                                        &reports::MainWindowFields::DateFromYear};

// The window's message for a value outside the range.
std::string RangeMessage(const NumberRange& range);
// A decimal number within the range, or nothing.
std::optional<int32_t> NumberInRange(std::string_view text, const NumberRange& range);

// "--type": a position 0 to 7 (a decimal number) or one of kReportTypeNames.
std::optional<int> ReportTypeFromText(const std::string& text);
// "D.M.Y": the three parts of a date joined by dots, each a run of digits; not yet ranged.
std::optional<std::array<std::string, 3>> DatePartsFromText(const std::string& text);
// The window's fields for these report options: the window's initial values where an option
// is not given.
reports::MainWindowFields ReportFields(const ReportOptions& report);

}  // namespace cli
