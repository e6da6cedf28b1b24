// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

#include "reports/RequestView.h"

namespace reports {

// Positions of the report type list (its items are sorted, so these are fixed).
namespace report_type {
inline constexpr int kNone = -1;
inline constexpr int kDocumentByKpk = 0;
inline constexpr int kActivationTotals = 1;
inline constexpr int kShiftTotals = 2;
inline constexpr int kShiftControlTape = 3;
inline constexpr int kShortByDates = 4;
inline constexpr int kFullByDates = 5;
inline constexpr int kShortByShifts = 6;
inline constexpr int kFullByShifts = 7;
}  // namespace report_type

// The outcome of the parameter checks: passed, or the message to show and the one field that
// is then set to 0.
struct ParameterCheck {
  bool passed = true;
  std::string message;
  int32_t MainWindowFields::*field = nullptr;
};

// Checks the fields that the report type uses, in the fixed order; the first failure ends the
// check. Type 1 (activation totals) and -1 (nothing chosen) always pass.
ParameterCheck CheckReportParameters(int reportType, const MainWindowFields& fields);

// Shows the failed check's message in a box with an OK button and sets its field to 0.
// Returns whether the check passed (then nothing is shown or changed).
bool ShowParameterCheck(RequestView& view, const ParameterCheck& check);

// The title line and the three requests of one report, as DecimalByteStrings.
struct ReportRequests {
  std::string title;
  std::string print;    // sent only when "Печатать отчет" is ticked
  std::string digital;  // read back fragment by fragment
  std::string text;     // read back line by line
};

// The catalogue entry for report types 0 to 7 with fields that passed CheckReportParameters.
// Any other type gives empty texts.
ReportRequests BuildReportRequests(int reportType, const MainWindowFields& fields);

// The requests of one document by KPK number, for the run over all documents (the title is
// left empty: that run has a title of its own).
ReportRequests BuildDocumentRequests(int32_t kpkNumber);

// "Тип отчета: Запрос всех документов по номеру КПК (с %d по %d)".
std::string AllDocumentsTitle(int32_t firstKpk, int32_t lastKpk);

// The parameter encodings, each a run of three-digit groups.
std::string EncodeKpk(int32_t kpkNumber);          // four BCD bytes, most significant pair first
std::string EncodeShiftForPrint(int32_t shift);    // BCD shift / 100, BCD shift % 100
std::string EncodeShiftForReading(int32_t shift);  // plain shift / 256, plain shift % 256
std::string EncodeDateForPrint(int32_t day, int32_t month, int32_t year);    // BCD d, m, y
std::string EncodeDateForReading(int32_t day, int32_t month, int32_t year);  // BCD y, m, d

}  // namespace reports
