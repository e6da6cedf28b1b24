#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "reports/MainWindowView.h"

namespace cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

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

// What the command line asked for.
struct Options {
  std::optional<std::string> password;
  std::optional<std::string> device;
  std::optional<bool> answerYes;  // --yes / --no
  std::optional<std::string> file;
  std::optional<std::string> ifExists;  // "append" or "overwrite"
  std::string request;
  ReportOptions report;
};

// Parses argv. On a usage error or --help the message goes to err (or out, for help) and the
// exit status comes back instead of options.
struct Parsed {
  std::optional<Options> options;
  int exitStatus = kExitOk;
};
Parsed ParseCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// "--type": a position 0 to 7 or one of kReportTypeNames.
std::optional<int> ReportTypeFromText(const std::string& text);
// "D.M.Y": three whole numbers joined by dots, each of at most nine digits.
std::optional<std::array<int32_t, 3>> DateFromText(const std::string& text);
// The window's fields for these report options: the window's initial values where an option
// is not given.
reports::MainWindowFields ReportFields(const ReportOptions& report);

// Switches the device on, runs the request, switches the device off; the journal goes to out,
// the status lines and message boxes to err. Returns the exit status.
int RunRequest(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace cli
