// SPDX-License-Identifier: MIT
#pragma once

#include "driver/FiscalDriver.h"
#include "reports/MainWindowView.h"

namespace devinfo {

// Writes the dump of the register's state at the top of a new report file: "Состояние ККМ"
// into the open report stream, then "Блоки ККМ", "Регистры ККМ" and "Состояние ЭКЛЗ", each
// by reopening the report path for appending. Writes nothing into a file that this run
// appends to. The report stream is closed when it returns, on every path; the outcome shows
// in the file, in the progress bar and, where the link was lost, in the status lines.
//
// A section whose file cannot be reopened ends the dump there: nothing more is written, the
// bar goes back to 0 and the status lines keep what they showed (the driver did not fail).
void WriteDeviceDump(reports::MainWindowView& view, driver::FiscalDriver& driver);

}  // namespace devinfo
