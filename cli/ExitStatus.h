// SPDX-License-Identifier: MIT
#pragma once

#include <iosfwd>
#include <string>

#include "reports/TakeReport.h"

// Signals, the standard streams and the exit status of a run.
namespace cli {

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

// The name of a signal ("SIGTERM"), its number when it has none.
std::string SignalName(int signal);
// The status of a run that would end with `status`: when a stop signal came, the line that says
// so goes to err and the status is 128 + the signal.
int StoppedStatus(std::ostream& err, int status);

// The exit status of a "Снять отчет" run.
int ReportStatus(reports::RunEnd end);

}  // namespace cli
