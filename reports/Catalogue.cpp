// SPDX-License-Identifier: MIT
#include "reports/Catalogue.h"

#include <cstdio>

#include "driver/DecimalBytes.h"
#include "platform/dialogs/Host.h"

namespace reports {

using driver::FormatBcdByte;
using driver::FormatDecimalByte;

namespace {

// The limits quoted in these messages are typed by hand and must match the ones tested in
// CheckReportParameters. This one has eight digits at most, which is what the four pairs of
// EncodeKpk can hold.
constexpr const char* kKpkMessage = "Необходимо ввести номер КПК в диапазоне от 1 до 99999999";
// The first "c" of "cмены" is a Latin letter in the program's own text.
constexpr const char* kShiftFromMessage =
    "Необходимо ввести номер \"cмены с\" в диапазоне от 1 до 9999";
constexpr const char* kShiftToMessage =
    "Необходимо ввести номер \"смены по\" в диапазоне от 1 до 9999";
constexpr const char* kYearMessage = "Необходимо ввести год в диапазоне от 0 до 99";
constexpr const char* kDayMessage = "Необходимо ввести дату в диапазоне от 1 до 31";
constexpr const char* kMonthMessage = "Необходимо ввести месяц в диапазоне от 1 до 12";

bool InRange(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

// The field is passed as a pointer to member, so the check can name it without touching any
// values; ShowParameterCheck later applies it to the view's own fields.
ParameterCheck Fail(const char* message, int32_t MainWindowFields::*field) {
  return ParameterCheck{false, message, field};
}

std::string Title(const char* text) { return text; }

std::string DatesTitle(bool full, const MainWindowFields& f) {
  char line[256];
  if (full) {
    std::snprintf(
        line, sizeof line, "Тип отчета: Полный по датам по итогам смен (с %d/%d/%d по %d/%d/%d)",
        f.DateFromDay, f.DateFromMonth, f.DateFromYear, f.DateToDay, f.DateToMonth, f.DateToYear);
  } else {
    std::snprintf(
        line, sizeof line, "Тип отчета: Краткий по датам по итогам смен (с %d/%d/%d по %d/%d/%d)",
        f.DateFromDay, f.DateFromMonth, f.DateFromYear, f.DateToDay, f.DateToMonth, f.DateToYear);
  }
  return line;
}

std::string ShiftsTitle(bool full, const MainWindowFields& f) {
  char line[192];
  if (full) {
    std::snprintf(line, sizeof line, "Тип отчета: Полный по сменам по итогам смен (с %d по %d)",
                  f.ShiftFrom, f.ShiftTo);
  } else {
    std::snprintf(line, sizeof line, "Тип отчета: Краткий по сменам по итогам смен (с %d по %d)",
                  f.ShiftFrom, f.ShiftTo);
  }
  return line;
}

}  // namespace

// Splits the number into decimal pairs: 12345678 gives 12, 34, 56 and 78. Small numbers keep their
// leading zero pairs, so 1 gives as many groups as 99999999. A ninth digit would be cut off by the
// first % 100.
std::string EncodeKpk(int32_t n) {
  return FormatBcdByte(n / 1000000 % 100) + FormatBcdByte(n / 10000 % 100) +
         FormatBcdByte(n / 100 % 100) + FormatBcdByte(n % 100);
}

// 1234 becomes 12 and 34. The first part has no % 100, so 9999 is the largest shift whose two
// parts each stay within two digits.
std::string EncodeShiftForPrint(int32_t shift) {
  return FormatBcdByte(shift / 100) + FormatBcdByte(shift % 100);
}

// Base 256 here, not base 100: 1234 becomes 4 and 210, since 4 * 256 + 210 = 1234. The two shift
// encodings must not be swapped.
std::string EncodeShiftForReading(int32_t shift) {
  return FormatDecimalByte(shift / 256) + FormatDecimalByte(shift % 256);
}

std::string EncodeDateForPrint(int32_t day, int32_t month, int32_t year) {
  return FormatBcdByte(day) + FormatBcdByte(month) + FormatBcdByte(year);
}

// The reverse order of EncodeDateForPrint: 5/3/7 gives 7, 3, 5. Both results have three groups, so
// a mix-up would not show in the length.
std::string EncodeDateForReading(int32_t day, int32_t month, int32_t year) {
  return FormatBcdByte(year) + FormatBcdByte(month) + FormatBcdByte(day);
}

ParameterCheck CheckReportParameters(int type, const MainWindowFields& f) {
  using M = MainWindowFields;
  namespace t = report_type;
  if (type == t::kDocumentByKpk && !InRange(f.KpkNumber, 1, 99999999))
    return Fail(kKpkMessage, &M::KpkNumber);
  // Reports on a single shift take its number from ShiftFrom too, so they share this check with
  // the ranges and leave ShiftTo untested.
  const bool shiftFrom = type == t::kShiftTotals || type == t::kShiftControlTape ||
                         type == t::kShortByShifts || type == t::kFullByShifts;
  if (shiftFrom && !InRange(f.ShiftFrom, 1, 9999)) return Fail(kShiftFromMessage, &M::ShiftFrom);
  const bool shiftRange = type == t::kShortByShifts || type == t::kFullByShifts;
  if (shiftRange && !InRange(f.ShiftTo, 1, 9999)) return Fail(kShiftToMessage, &M::ShiftTo);
  if (type == t::kShortByDates || type == t::kFullByDates) {
    if (!InRange(f.DateFromYear, 0, 99)) return Fail(kYearMessage, &M::DateFromYear);
    if (!InRange(f.DateToYear, 0, 99)) return Fail(kYearMessage, &M::DateToYear);
    if (!InRange(f.DateFromDay, 1, 31)) return Fail(kDayMessage, &M::DateFromDay);
    if (!InRange(f.DateToDay, 1, 31)) return Fail(kDayMessage, &M::DateToDay);
    // The end month is tested before the start month, unlike the years and days, so with 13 in
    // both it is DateToMonth that is reported and reset.
    if (!InRange(f.DateToMonth, 1, 12)) return Fail(kMonthMessage, &M::DateToMonth);
    if (!InRange(f.DateFromMonth, 1, 12)) return Fail(kMonthMessage, &M::DateFromMonth);
  }
  return ParameterCheck{};
}

bool ShowParameterCheck(RequestView& view, const ParameterCheck& check) {
  if (check.passed) return true;
  view.DialogHost().MessageBox(check.message, platform::dialogs::MessageButtons::Ok,
                               platform::dialogs::MessageIcon::Warning);
  if (check.field) view.Fields().*check.field = 0;
  return false;
}

// Each request is a fixed start followed by the encoded fields. In each pair of reading requests
// the second group of text is that of digital plus 128, as in 036 and 164, so the two have to be
// changed together.
ReportRequests BuildReportRequests(int type, const MainWindowFields& f) {
  namespace t = report_type;
  ReportRequests r;
  switch (type) {
    case t::kDocumentByKpk: {
      // This replaces the whole of r, with an empty title, so the title has to be set afterwards.
      r = BuildDocumentRequests(f.KpkNumber);
      char line[128];
      std::snprintf(line, sizeof line, "Тип отчета: Запрос документа по номеру КПК %d",
                    f.KpkNumber);
      r.title = line;
      break;
    }
    case t::kActivationTotals:
      r = {Title("Тип отчета: Запрос итогов активизации"), "168", "175036", "175164"};
      break;
    case t::kShiftTotals: {
      char line[96];
      std::snprintf(line, sizeof line, "Тип отчета: Запрос итогов смены %d", f.ShiftFrom);
      // The braces fill title, print, digital and text in that order. For shift 1234 the digital
      // request is "175035004210".
      r = {line, "169" + EncodeShiftForPrint(f.ShiftFrom),
           "175035" + EncodeShiftForReading(f.ShiftFrom),
           "175163" + EncodeShiftForReading(f.ShiftFrom)};
      break;
    }
    case t::kShiftControlTape:
      // "контрльной" is the program's own spelling; the line carries no shift number.
      r = {Title("Тип отчета: Запрос контрльной ленты смены"),
           "170" + EncodeShiftForPrint(f.ShiftFrom), "175032" + EncodeShiftForReading(f.ShiftFrom),
           "175160" + EncodeShiftForReading(f.ShiftFrom)};
      break;
    case t::kShortByDates:
    case t::kFullByDates: {
      const bool full = type == t::kFullByDates;
      const std::string printRange =
          EncodeDateForPrint(f.DateFromDay, f.DateFromMonth, f.DateFromYear) +
          EncodeDateForPrint(f.DateToDay, f.DateToMonth, f.DateToYear);
      const std::string readRange =
          EncodeDateForReading(f.DateFromDay, f.DateFromMonth, f.DateFromYear) +
          EncodeDateForReading(f.DateToDay, f.DateToMonth, f.DateToYear);
      // Full and short differ in one group: 003 and 002 when printing, but 004 and 005 when
      // reading, so the larger number does not mean the same kind in both.
      r = {DatesTitle(full, f), (full ? "172003" : "172002") + printRange,
           (full ? "175034004" : "175034005") + readRange,
           (full ? "175162004" : "175162005") + readRange};
      break;
    }
    case t::kShortByShifts:
    case t::kFullByShifts: {
      const bool full = type == t::kFullByShifts;
      const std::string printRange =
          EncodeShiftForPrint(f.ShiftFrom) + EncodeShiftForPrint(f.ShiftTo);
      const std::string readRange =
          EncodeShiftForReading(f.ShiftFrom) + EncodeShiftForReading(f.ShiftTo);
      r = {ShiftsTitle(full, f), (full ? "173003" : "173002") + printRange,
           (full ? "175034006" : "175034007") + readRange,
           (full ? "175162006" : "175162007") + readRange};
      break;
    }
    default:
      break;
  }
  return r;
}

// One BCD form serves all three requests here, whereas shifts and dates need one form for printing
// and another for reading.
ReportRequests BuildDocumentRequests(int32_t kpkNumber) {
  const std::string kpk = EncodeKpk(kpkNumber);
  return {std::string(), "171" + kpk, "175033" + kpk, "175161" + kpk};
}

std::string AllDocumentsTitle(int32_t firstKpk, int32_t lastKpk) {
  char line[160];
  std::snprintf(line, sizeof line, "Тип отчета: Запрос всех документов по номеру КПК (с %d по %d)",
                firstKpk, lastKpk);
  return line;
}

}  // namespace reports
