// SPDX-License-Identifier: MIT
#pragma once

#include "driver/FiscalDriver.h"
#include "reports/ReportFile.h"
#include "reports/RequestView.h"

namespace devinfo {

// Writes the dump of the register's state at the top of a new report file: "Состояние ККМ"
// into the open report stream, then "Блоки ККМ", "Регистры ККМ" and "Состояние ЭКЛЗ", each
// by reopening the report path for appending. Writes nothing into a file that this run
// appends to. The report stream is closed when it returns, on every path.
//
// A dump that is not whole says so where it stops, with one line (reports::DumpCutLine):
// - a stop asked for (looked at before every exchange) ends it before its next exchange;
// - a lost link at the first status refresh, at a section's check or at one of the checks
//   among the register reads ends it (the status lines show the driver's result); a register
//   section whose reads did not all pass is not written;
// - "069" refused ends it after the first section, without the printer lines;
// - a single value that could not be read (its read failed with any code) is written as
//   "не прочитано — (<code>) <text>" and the dump goes on; so does a block list that ends on a
//   code other than "no such block" ("Список блоков прерван: (<code>) <text>") and an EKLZ
//   state request refused ("Ошибка: <text>"); the mark then follows the last section;
// - a section's file that cannot be reopened ends it (the mark cannot be written then); the
//   status lines keep what they showed.
reports::DumpEnd WriteDeviceDump(reports::RequestView& view, driver::FiscalDriver& driver);

}  // namespace devinfo
