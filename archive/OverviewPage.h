// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// index.html of an archive: the whole EKLZ at a glance, for a reader with a browser and no
// program of ours. One self-contained file (CSS and SVG inline, no request to the network),
// readable without its script, printable on A4. It holds per-shift and per-day figures only, so
// it stays small for any archive; the documents themselves stay in the report files.
namespace archive {

inline constexpr const char* kOverviewPageName = "index.html";

// One shift as the archive's files tell it. Money is in the register's smallest units
// (hundredths with two decimal places), exactly as the reports hold it.
struct PageShift {
  int number = 0;
  std::string firstDate, lastDate;  // "YYYY-MM-DD" of its first and last document ("" unknown)
  int64_t documents = 0;
  int64_t sales = 0, saleReturns = 0;
  bool open = false;    // not closed yet (its sums are those of its documents so far)
  bool holds = true;    // no check names this shift or one of its documents
  std::string problem;  // when it does not hold: the first discrepancy, as the check says it
};

struct PageDay {
  std::string date;  // "YYYY-MM-DD"
  int64_t documents = 0;
};

struct PageDiscrepancy {
  std::string where;  // "documents.txt, строка 412, КПК 17"
  std::string what;
};

struct PageCheck {
  int number = 0;
  std::string title, summary;
  bool holds = true;
  std::vector<PageDiscrepancy> discrepancies;
  int64_t more = 0;  // discrepancies found beyond those listed
};

struct PagePart {
  std::string id;        // "shift-121-totals"
  std::string title;     // what it is, in Russian: "Итоги смены 121"
  std::string file;      // its report file in the folder ("shifts.txt")
  std::string jsonFile;  // and the JSON beside it ("shifts.json"; "" none)
  bool whole = false;
  std::string ending;  // how it ended: "целиком", or the mark line and reason of a short end
  std::string taken;   // when it ended (UTC, "2027-01-02T20:15:00Z"; "" not yet)
};

struct PageModel {
  std::string factoryNumber, eklzNumber, inn, rnm;
  std::string periodFrom, periodTo;  // "YYYY-MM-DD"
  int64_t shiftCount = 0, documentCount = 0;
  std::string takenStarted, takenUpdated;  // UTC, "2027-01-02T20:15:00Z"
  std::string programVersion, driverVersion;
  int moneyPlaces = 2;  // decimal places of the register's money
  std::vector<PageShift> shifts;
  std::vector<PageDay> days;
  std::vector<PageCheck> checks;
  bool checked = false;  // the checks were run (an archive still being taken may not be)
  std::vector<PagePart> parts;
  // Or, for an archive of thousands of parts, the parts handed on one at a time while the page
  // is written (parts is then left empty): how many there are, how many are not whole, and
  // each(row) calling row for each in order (false when it could not hand them all on).
  struct PartRows {
    int64_t count = 0, notWhole = 0;
    std::function<bool(const std::function<void(const PagePart&)>& row)> each;
  };
  PartRows partRows;
};

// The page as text (UTF-8).
std::string OverviewPageHtml(const PageModel& model);

// Writes dir/index.html through a temporary file renamed over it, so a reader never sees half a
// page. false with the reason in Russian when it could not be written.
bool WriteOverviewPage(const std::string& dir, const PageModel& model, std::string& problem);

// The formats the page uses, for the tests and for other pages of ours.
// 123456789 with two places: "1 234 567,89" (U+00A0 between the thousands).
std::string PageMoney(int64_t units, int places = 2);
// 1234567: "1 234 567".
std::string PageCount(int64_t value);
// "2004-06-16": "16.06.2004"; "2027-01-02T20:15:00Z": "02.01.2027 20:15 UTC"; anything else as is.
std::string PageDate(const std::string& iso);
// Text for HTML content and attribute values: & < > " ' escaped; bytes that are not UTF-8 and
// control characters become U+FFFD so the browser cannot read them another way.
std::string HtmlEscape(const std::string& text);

}  // namespace archive
