#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock/Clock.h"

namespace driver {
class FiscalDriver;
}

namespace reports {

class MainWindowView;

// Writes the register's state at the top of a new report file (the device dump) and closes
// the report stream on every path. The window passes devinfo::WriteDeviceDump; the workflow
// takes it as a parameter so that this folder does not depend on the device information one.
using DeviceDumpWriter = void (*)(MainWindowView& view, driver::FiscalDriver& driver);

// "Снять отчет": checks that a report can be taken, lets the user choose the report file,
// writes the dump (new files only) and the header, puts the register into the EKLZ report
// mode (6) and takes the report chosen in the type list, or, with "Снять все документы"
// ticked, every document of the EKLZ by KPK number. `started` names the default report file.
//
// Link checks (a status refresh whose result is -1) stop the run where they stand; the report
// file and the journal keep what was written before. In the run over all documents a document
// cut short by a lost link gets the line "Документ снят не полностью: (<code>) <text>" in the
// file and the journal in place of its separator, so that every document that ends with a
// separator is whole.
void TakeReport(MainWindowView& view, driver::FiscalDriver& driver,
                const platform::clock::LocalTime& started, DeviceDumpWriter writeDump);

// The KPK range of the run over all documents, as far as the register told it.
struct KpkRange {
  std::optional<int64_t> first;  // the activation totals' KPK number, when one was read
  std::optional<int64_t> last;   // the last document's KPK number from "174", when read
};

// Why a range cannot be taken ("" when it can): a number that was not read, the last number
// below the first, or a number that four BCD bytes cannot carry (above 99999999).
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
