// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock/Clock.h"
#include "reports/ReportFile.h"

namespace driver {
class FiscalDriver;
}

namespace reports {

class RequestView;

// Writes the register's state at the top of a new report file (the device dump), closes the
// report stream on every path and tells how the dump ended. The window passes
// devinfo::WriteDeviceDump; the workflow takes it as a parameter so that this folder does not
// depend on the device information one.
using DeviceDumpWriter = DumpEnd (*)(RequestView& view, driver::FiscalDriver& driver);

// How a run of "Снять отчет" ended.
enum class RunEnd {
  Whole,     // every report asked for, to the register's end of data
  Short,     // something was taken, but a reading, a print, a link check or the file ended short
  Stopped,   // stopped on request (see RequestView::StopRequested)
  NotTaken,  // a question was answered No
  Failed,    // nothing was taken: the register, the parameters or the file did not allow it
};

// "Снять отчет": checks that a report can be taken, lets the user choose the report file,
// writes the dump (into a file this run creates) and the header, puts the register into the
// EKLZ report mode (6) and takes the report chosen in the type list, or, with "Снять все
// документы" ticked, every document of the EKLZ by KPK number. `started` names the default
// report file.
//
// Every ending that is not the register's own end of data writes one line where the report
// stops, in the file and the journal, and the status lines end on it:
// "Отчет снят не полностью: <reason>" for a single report; in the run over all documents
// "Документ снят не полностью: <reason>" in place of the document's separator (so that every
// document that ends with a separator is whole), and a closing journal line that counts the
// documents taken whole and names the cut ones. A refused request is marked by its reader's
// "(<code>) <text>" line. A link check that finds -1 stops the run there; a stop ends the
// reading, leaves the report mode and stops the run.
//
// A device dump that is not whole has marked itself in the file; the status lines end on its
// mark and the run ends short. A stop during the dump ends the run there; after a dump cut
// otherwise the link check decides, as after a reading: the run ends there when the link is
// lost, and takes the report when the register answers. The journal of the run begins with
// the dump's mark.
RunEnd TakeReport(RequestView& view, driver::FiscalDriver& driver,
                  const platform::clock::LocalTime& started, DeviceDumpWriter writeDump);

// The marks of a short ending.
std::string ReportCutLine(const std::string& reason);  // "Отчет снят не полностью: …"
std::string DocumentCutLine(const std::string& reason);  // "Документ снят не полностью: …"

// The KPK range of the run over all documents, as far as the register told it.
struct KpkRange {
  std::optional<int64_t> first;  // the activation totals' KPK number, when one was read
  std::string firstCause;        // why not, when their reading ended short: "(<code>) <text>"
  std::optional<int64_t> last;   // the last document's KPK number from "174", when read
};

// A part of the run over all documents, set by the command line (--from-kpk, --to-kpk,
// --resume); the window leaves it empty and takes the whole range. The run takes the
// documents of the EKLZ's range that lie in the part, and its title, question and tape header
// name the range it really takes.
struct DocumentPart {
  std::optional<int32_t> from;  // 1 to 99999999
  std::optional<int32_t> to;
};
DocumentPart& AllDocumentsPart();
// What is said when the part holds none of the EKLZ's documents first..last; the run then
// takes nothing and ends as NotTaken.
std::string NothingInPartMessage(const DocumentPart& part, int64_t first, int64_t last);

// Why a range cannot be taken ("" when it can): a number that was not read (with the cause of
// a reading that ended short), or a number that four BCD bytes cannot carry (above 99999999).
// A last number below the first is a range with no documents in it.
std::string KpkRangeProblem(const KpkRange& range);

// The progress share after document n of first..last: (n - first) * 100 / (last - first) cut
// toward zero, and 100 when the range holds one document.
int DocumentProgress(int64_t n, int64_t first, int64_t last);

// The texts of the workflow.
inline constexpr const char* kNoReportTypeMessage = "Не выбран тип отчета!";
inline constexpr const char* kNoReportTypeTitle = "Ошибка";
inline constexpr const char* kReceiptOpenQuestion =
    "Чек в ККМ открыт. Отчеты из ЭКЛЗ при этом снять невозможно.\n Продолжить?";
inline constexpr const char* kDocumentSeparator = "--------------------------------------";

}  // namespace reports
