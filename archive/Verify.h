// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// "zorvel-cli verify DIR": the archive checked against itself, reading only DIR. The report
// files are read back with the program's own decoder (reports/ReportDecode) and their figures
// compared with each other.
namespace archive {

// The exit status of an archive that cannot be read at all (no manifest, or one that is no
// manifest): 1 is kept for a check that fails, 2 for usage.
inline constexpr int kVerifyUnreadable = 4;

// What a document's kind of operation adds to a shift's closing totals.
enum class OperationKind {
  Sale,
  Purchase,
  SaleReturn,
  PurchaseReturn,
  XReport,
  ShiftClosing,
  Activation,
  Other
};
// The table from a document header's command code to its kind of operation: the defaults are
// our register's command set (docs/commands.md); a file can replace it for another maker's.
using KindTable = std::map<int64_t, OperationKind>;
KindTable DefaultKindTable();
// The file's table: JSON {"format": "zorvel-kinds", "kinds": {"11": "sale", …}}; false with the
// reason in Russian when it is not one.
bool ReadKindTable(const std::string& path, KindTable& table, std::string& problem);
const char* OperationKindName(OperationKind kind);  // "sale", …

struct VerifyOptions {
  std::string dir;
  std::string kindsFile;  // empty: the defaults
};

struct Disagreement {
  std::string where;  // "documents.txt, строка 412, КПК 17"
  std::string what;  // "итог 150.00, отделы − скидка + надбавка = 140.00 (разница 10.00)"
};

struct Check {
  int number = 0;
  std::string title;    // "Номера КПК без пропусков и повторов"
  std::string summary;  // what was checked, when it holds: "2041 документ, с 1 по 2041"
  std::vector<Disagreement> disagreements;  // the first kMaxDisagreements
  int64_t moreDisagreements = 0;            // and how many more
  bool Holds() const { return disagreements.empty(); }
};

inline constexpr std::size_t kMaxDisagreements = 20;

// A shift as the files show it, for the archive's page: money in the register's smallest
// units, from its totals report (from its documents when the totals were not read).
struct ShiftFigures {
  int number = 0;
  std::string firstDate, lastDate;  // "YYYY-MM-DD" of its first and last document
  int64_t documents = 0;
  int64_t sales = 0, saleReturns = 0;
  bool open = false;    // not closed yet: documents after the last closing, no totals
  std::string problem;  // the first disagreement found while its files were read ("" none)
};

struct VerifyReport {
  std::string unreadable;  // why the archive could not be read at all ("" when it could)
  std::vector<Check> checks;
  // The figures read on the way.
  std::vector<ShiftFigures> shifts;                             // by number
  std::vector<std::pair<std::string, int64_t>> documentsByDay;  // "YYYY-MM-DD", documents
  int64_t documents = 0;
  int moneyPlaces = 2;
  bool AllHold() const;
};

VerifyReport VerifyArchive(const VerifyOptions& options);
// One line per check, ✓ or ✗, the first disagreement on it and the others below it.
std::string VerifyText(const VerifyReport& report);
std::string VerifyJson(const VerifyReport& report);

}  // namespace archive
