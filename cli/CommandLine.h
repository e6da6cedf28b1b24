// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/ArchiveOptions.h"
#include "cli/DataOptions.h"
#include "reports/Catalogue.h"
#include "reports/MainWindowView.h"

namespace cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotTaken = 3;  // a question was answered No, nothing was taken
// A run stopped by a signal ends with 128 + the signal's number, as a shell reports it.
inline constexpr int kExitSignalBase = 128;

// The report parameters of "report", as the window's "Параметры" page takes them.
struct ReportOptions {
  std::optional<int> type;  // position in the report type list, 0 to 7
  std::optional<int32_t> kpk, shiftFrom, shiftTo;
  std::optional<std::array<int32_t, 3>> dateFrom, dateTo;  // day, month, two-digit year
  bool print = true;
  bool allDocuments = false;
};

// The names "report --type" takes beside the positions 0 to 7, in the order of the positions.
inline constexpr const char* kReportTypeNames[] = {
    "document", "activation", "shift", "tape", "dates-short", "dates-full", "shifts-short",
    "shifts-full"};

// The request that lists the serial lines; it runs no handler and needs no driver.
inline constexpr const char* kPortsRequest = "ports";

// What the command line asked for.
struct Options {
  std::optional<std::string> password;
  std::optional<std::string> device;
  std::optional<bool> answerYes;  // --yes / --no
  std::optional<std::string> file;
  std::optional<std::string> ifExists;  // "append" or "overwrite"
  std::optional<std::string> trace;     // the driver's trace goes to this file
  std::string request;
  ReportOptions report;
  DataOptions data;  // reports as data (cli/Data.h)
  ArchiveOptions archive;  // archive and verify (cli/Archive.h)
};

// Parses argv. On a usage error, --help or --version the message goes to err (or out, for help
// and the versions) and the exit status comes back instead of options. Usage errors are said
// in Russian, a mistyped request or option with the name it most likely meant.
struct Parsed {
  std::optional<Options> options;
  int exitStatus = kExitOk;
};
Parsed ParseCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// The name a mistyped word most likely meant, of these names; nothing when none is near.
std::optional<std::string> NearestName(std::string_view word, const std::vector<std::string>& names);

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

// Switches the device on, runs the request, switches the device off; the journal goes to out,
// the status lines and message boxes to err. Returns the exit status. A stop signal caught
// (see CatchStopSignals) stops a report at its next exchange with the register and makes the
// status 128 + the signal's number.
int RunRequest(const Options& options, std::ostream& out, std::ostream& err);

// Puts /dev/null on a standard stream the program was started without (and /dev/full on
// standard output, so that its writes fail as they would have), so that no file or link the
// run opens takes that descriptor and gets the journal written into it.
void GuardStandardStreams();

// The first SIGINT, SIGTERM or SIGHUP is noted for RunRequest to stop on; a second one ends the
// process at once with the status of the first. SIGPIPE is ignored, so that a reader of the
// journal that goes away is a failed write (see FinishOutput), not the end of a run that has
// the register in the report mode.
void CatchStopSignals();
// The first stop signal caught, 0 while there was none.
int StopSignal();

// Standard output that could not be written is an error: said on err, and a status that would
// say the request was done (0, or 3 for nothing taken) becomes 1.
int FinishOutput(std::ostream& out, std::ostream& err, int status);

}  // namespace cli
