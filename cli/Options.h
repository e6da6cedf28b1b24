// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/ArchiveOptions.h"
#include "cli/DataOptions.h"

// What the command line asks for, and the exit statuses it ends with.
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
inline constexpr const char* kReportTypeNames[] = {"document",     "activation",  "shift",
                                                   "tape",         "dates-short", "dates-full",
                                                   "shifts-short", "shifts-full"};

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
  DataOptions data;        // reports as data (cli/Data.h)
  ArchiveOptions archive;  // archive and verify (cli/Archive.h)
};

// What ParseCommandLine gives: the options, or the exit status when the run ends there.
struct Parsed {
  std::optional<Options> options;
  int exitStatus = kExitOk;
};

}  // namespace cli
